// Catalog edit input from the page: any text in any field either passes the
// rules or fails with one of their messages, and an id that passes the UUID
// form check has one of its four lengths.
#include "fuzz_support.h"
#include "service/catalog_validation.h"

using namespace quenmarrow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(fuzz::text_of(data, size));
    if (service::is_uuid_form(text))
        fuzz::require(text.size() == 32 || text.size() == 36 || text.size() == 38 || text.size() == 45,
                      "a UUID form of another length passed");
    models::SkillMetadataInput input;
    input.skill_id = "skill";
    input.publisher_id = "0b6f2c1e-8f4a-4c3d-9e2b-1a2b3c4d5e6f";
    input.display_name = text;
    input.notes = text;
    input.artwork = text;
    input.tags = {text, text};
    auto checked = service::validate_skill_metadata_input(input);
    fuzz::require(checked || !checked.error().message().empty(), "a refusal without a message");
    (void)service::validate_metadata_text("Label", text, 80, false);
    (void)service::validate_catalog_id("Pack", text);
    return 0;
}
