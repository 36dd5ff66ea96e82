// Publisher and pack rows. Every save runs in one transaction and reads the row
// back after the commit; a reorder changes nothing unless its list is exactly
// the publisher's set of packs.
#include "database/publishers_packs.h"

#include <algorithm>
#include <set>

#include "common/utf8.h"
#include "common/uuid.h"
#include "database/first_write_pause.h"
#include "database/sqlite_transaction.h"

namespace quenmarrow::database {

models::CatalogProvenance provenance_from_string(std::string_view text) {
    return models::catalog_provenance_from_stored(text);
}

// The column order in the SELECT is tied to the indexes read below. One unreadable row fails the
// whole list, and with it save_publisher, which reads its result through this function.
Result<std::vector<models::Publisher>> list_publishers(const LibraryDatabase& db) {
    Statement statement = QM_TRY(db.connection().prepare(
        "SELECT id, display_name, short_description, artwork, homepage, verified, provenance FROM publishers "
        "ORDER BY lower(display_name)"));
    std::vector<models::Publisher> publishers;
    while (QM_TRY(statement.step())) {
        models::Publisher publisher;
        publisher.id = QM_TRY(statement.text(0));
        publisher.display_name = QM_TRY(statement.text(1));
        publisher.short_description = QM_TRY(statement.optional_text(2));
        publisher.artwork = QM_TRY(statement.optional_text(3));
        publisher.homepage = QM_TRY(statement.optional_text(4));
        publisher.verified = QM_TRY(statement.flag(5));
        publisher.provenance = provenance_from_string(QM_TRY(statement.text(6)));
        publishers.push_back(std::move(publisher));
    }
    return publishers;
}

// Packs of all publishers are sorted together. Equal sort orders are common, since each
// publisher's numbering starts at 0 after a reorder; the name then decides.
Result<std::vector<models::Pack>> list_packs(const LibraryDatabase& db) {
    Statement statement = QM_TRY(db.connection().prepare(
        "SELECT id, publisher_id, display_name, description, artwork, accent, sort_order, provenance FROM packs "
        "ORDER BY sort_order, lower(display_name)"));
    std::vector<models::Pack> packs;
    while (QM_TRY(statement.step())) {
        models::Pack pack;
        pack.id = QM_TRY(statement.text(0));
        pack.publisher_id = QM_TRY(statement.text(1));
        pack.display_name = QM_TRY(statement.text(2));
        pack.description = QM_TRY(statement.optional_text(3));
        pack.artwork = QM_TRY(statement.optional_text(4));
        pack.accent = QM_TRY(statement.optional_text(5));
        pack.sort_order = QM_TRY(statement.integer(6));
        pack.provenance = provenance_from_string(QM_TRY(statement.text(7)));
        packs.push_back(std::move(pack));
    }
    return packs;
}

// A given id that isn't stored yet is inserted under that id, so passing an id doesn't guarantee
// an update. New rows start unverified and local; the conflict branch leaves out verified,
// provenance and created_at, so an edit can't change them.
Result<models::Publisher> save_publisher(LibraryDatabase& db, const models::PublisherInput& input,
                                         std::string_view now) {
    const std::string id = input.id ? *input.id : common::new_uuid_v4();
    {
        // The inner block ends the transaction object's life before the read below, which
        // therefore sees committed data.
        auto& connection = db.connection();
        auto transaction = QM_TRY(Transaction::begin(connection));
        QM_TRY(connection.execute(
            "INSERT INTO publishers (id, display_name, short_description, artwork, homepage, verified, provenance, "
            "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 0, 'local', ?6, ?6) "
            "ON CONFLICT(id) DO UPDATE SET display_name = excluded.display_name, "
            "short_description = excluded.short_description, artwork = excluded.artwork, "
            "homepage = excluded.homepage, updated_at = excluded.updated_at",
            id, common::trim_white_space(input.display_name), input.short_description, input.artwork,
            input.homepage, now));
        QM_TRY(transaction.commit());
    }
    // Returns the stored row and not the input, so the caller gets the trimmed name and, for an
    // existing publisher, its kept verified flag and provenance.
    for (auto& publisher : QM_TRY(list_publishers(db)))
        if (publisher.id == id) return std::move(publisher);
    // Reached when the commit succeeded but the id is no longer in the list, as when another
    // connection deleted the row in between.
    return fail("Publisher was not saved");
}

// Follows the same steps as save_publisher. An update also writes publisher_id, so saving can move
// a pack to another publisher, and it writes sort_order, so the default of 0 applies to existing
// packs too: an edit that should keep the pack's place must pass its current order.
Result<models::Pack> save_pack(LibraryDatabase& db, const models::PackInput& input, std::string_view now) {
    const std::string id = input.id ? *input.id : common::new_uuid_v4();
    {
        auto& connection = db.connection();
        auto transaction = QM_TRY(Transaction::begin(connection));
        QM_TRY(connection.execute(
            "INSERT INTO packs (id, publisher_id, display_name, description, artwork, accent, sort_order, "
            "provenance, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'local', ?8, ?8) "
            "ON CONFLICT(id) DO UPDATE SET publisher_id = excluded.publisher_id, "
            "display_name = excluded.display_name, description = excluded.description, "
            "artwork = excluded.artwork, accent = excluded.accent, sort_order = excluded.sort_order, "
            "updated_at = excluded.updated_at",
            id, input.publisher_id, common::trim_white_space(input.display_name), input.description, input.artwork,
            input.accent, input.sort_order.value_or(0), now));
        QM_TRY(transaction.commit());
    }
    for (auto& pack : QM_TRY(list_packs(db)))
        if (pack.id == id) return std::move(pack);
    return fail("Pack was not saved");
}

// Checks the full list against the stored packs and then numbers them by position, all in one
// transaction, so readers on other connections never see a half-changed order.
Result<void> reorder_packs(LibraryDatabase& db, std::string_view publisher_id,
                           const std::vector<std::string>& pack_ids) {
    auto& connection = db.connection();
    // Immediate, so the ownership check never rests on a snapshot another commit outdates.
    auto transaction = QM_TRY(Transaction::begin(connection, Transaction::Behavior::Immediate));
    std::set<std::string> owned;
    {
        // The block finishes the SELECT before the updates to the same table begin.
        Statement statement = QM_TRY(connection.prepare("SELECT id FROM packs WHERE publisher_id = ?1"));
        QM_TRY(statement.bind_all(publisher_id));
        while (QM_TRY(statement.step())) owned.insert(QM_TRY(statement.text(0)));
    }
    // The size test catches duplicates and the set comparison catches missing or foreign ids. With
    // owned packs a, b and c, the list a, b, b shrinks to two ids against three entries and is
    // refused; a, b passes the size test but differs from the owned set. An empty list is accepted
    // for a publisher without packs and changes nothing.
    std::set<std::string> given(pack_ids.begin(), pack_ids.end());
    if (given.size() != pack_ids.size() || given != owned)
        return fail("Pack order must contain each publisher pack exactly once");
    before_first_write();
    // The index becomes the sort order, starting at 0: the list c, a, b stores c as 0, a as 1 and
    // b as 2. updated_at is left alone.
    for (std::size_t i = 0; i < pack_ids.size(); ++i)
        QM_TRY(connection.execute("UPDATE packs SET sort_order = ?3 WHERE id = ?1 AND publisher_id = ?2",
                                  pack_ids[i], publisher_id, static_cast<std::int64_t>(i)));
    QM_TRY(transaction.commit());
    return {};
}

}  // namespace quenmarrow::database
