// The keychain store on a real Secret Service (scripts/private_secret_service
// starts one of its own): missing items, replacement, independence of the two
// items, non-UTF-8 data, items of another schema name, concurrent use; and what
// every operation answers when there is no service or no bus at all. The cases
// run only under that script, so a run by hand never touches a user's keyring.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "cloud/keychain_secret_store.h"

namespace quenmarrow::cloud {
namespace {

using namespace std::chrono;

// The text read, "<absent>" or "<rejected>".
std::string shown(const AuthResult<std::optional<std::string>>& read) {
    // The outer result is tested first because a failed read holds no optional to look into. A
    // missing item is a successful read with an empty optional, so "<absent>" and "<rejected>" are
    // different outcomes. No test stores either text itself.
    if (!read) return "<rejected>";
    return read->value_or("<absent>");
}

// GTEST_SKIP returns from this function alone, so each caller must ask IsSkipped() before it goes
// near the store. The null checks come first because a string_view must not be built from a null
// pointer.
void require_mode(const char* mode) {
    const char* private_service = std::getenv("QM_PRIVATE_SECRET_SERVICE");
    const char* current = std::getenv("QM_SECRET_SERVICE_MODE");
    if (!private_service || std::string_view(private_service) != "1" || !current ||
        std::string_view(current) != mode)
        GTEST_SKIP() << "runs under scripts/private_secret_service only";
}

// Stores raw bytes under a schema name of the test's own, as another program could.
void store_foreign_item(std::string_view account, std::string_view bytes) {
    // Zeroed as a whole, because libsecret reads the attributes up to the first entry without a
    // name.
    SecretSchema schema{};
    schema.name = "org.example.Other";
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    // The length is passed explicitly, so the bytes need be neither valid text nor terminated.
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
    GError* error = nullptr;
    // A string_view need not end in a zero byte, but the variadic call below takes C strings.
    std::string account_text(account);
    gboolean stored = secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "foreign", value,
                                                        nullptr, &error, "service", "com.quenmarrow.desktop",
                                                        "account", account_text.c_str(), nullptr);
    // The call above did not take over this reference. It is dropped before the assertion, which
    // leaves the function when it fails.
    secret_value_unref(value);
    ASSERT_TRUE(stored) << (error ? error->message : "");
    g_clear_error(&error);
}

// The tests share one keyring, so each starts by removing both items and relies on nothing an
// earlier test left there.
class KeychainLive : public ::testing::Test {
protected:
    void SetUp() override {
        require_mode("live");
        // Without this return the two deletes below would run in whatever session the test was
        // started in.
        if (IsSkipped()) return;
        ASSERT_TRUE(store.clear());
        ASSERT_TRUE(store.clear_pending_revocation());
    }
    KeychainSecretStore store;
};

// SetUp has just removed both items, so the deletes here find nothing and must still succeed.
TEST_F(KeychainLive, FreshReadsAreAbsentAndDeletesSucceed) {
    EXPECT_EQ(shown(store.get_refresh_token()), "<absent>");
    EXPECT_EQ(shown(store.get_pending_revocation()), "<absent>");
    EXPECT_TRUE(store.clear());
    EXPECT_TRUE(store.clear_pending_revocation());
}

TEST_F(KeychainLive, WritesReplaceAndTheTwoItemsStayApart) {
    ASSERT_TRUE(store.set_refresh_token("first"));
    // The two bytes after the space are one valid UTF-8 character, so this checks replacement and
    // non-ASCII text together.
    ASSERT_TRUE(store.set_refresh_token("second \xC3\xA9"));
    ASSERT_TRUE(store.set_pending_revocation("pending"));
    EXPECT_EQ(shown(store.get_refresh_token()), "second \xC3\xA9");

    // One item per account: a search by the two attributes finds exactly one.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    // The table gets no destroy functions and the strings are literals, so nothing writes to or
    // frees what the casts expose.
    g_hash_table_insert(attributes, const_cast<char*>("service"),
                        const_cast<char*>("com.quenmarrow.desktop"));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>("cloud-refresh-token"));
    GError* error = nullptr;
    // Without SECRET_SEARCH_ALL the search returns one match at most, and a duplicate item would
    // go unnoticed.
    GList* items =
        secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(g_list_length(items), 1u);
    // The list owns a reference to each item, so both the nodes and the references are released.
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attributes);

    // Each item is removed once while the other is present, so a delete matching on the service
    // alone would fail here.
    ASSERT_TRUE(store.clear());
    EXPECT_EQ(shown(store.get_refresh_token()), "<absent>");
    EXPECT_EQ(shown(store.get_pending_revocation()), "pending");
    ASSERT_TRUE(store.set_refresh_token("again"));
    ASSERT_TRUE(store.clear_pending_revocation());
    EXPECT_EQ(shown(store.get_refresh_token()), "again");
    EXPECT_EQ(shown(store.get_pending_revocation()), "<absent>");
}

TEST_F(KeychainLive, ItemsAreFoundByServiceAndAccountAndMustBeUtf8) {
    store_foreign_item("cloud-pending-revocation", "stored elsewhere");
    EXPECT_EQ(shown(store.get_pending_revocation()), "stored elsewhere");
    // The byte 0xFF cannot occur in UTF-8. The item exists, so the read must fail instead of
    // answering absent.
    store_foreign_item("cloud-refresh-token", "bad \xFF byte");
    EXPECT_EQ(shown(store.get_refresh_token()), "<rejected>");
    // Deleting must not depend on reading: an item with unreadable content can still be removed.
    EXPECT_TRUE(store.clear());
    EXPECT_EQ(shown(store.get_refresh_token()), "<absent>");
}

// Eight threads do ten rounds each on the same item, 80 writes and 80 reads. Another thread may
// write between a thread's own write and read, so the read is checked for the common prefix and
// not for the exact token.
TEST_F(KeychainLive, ConcurrentWritersAndReadersAllSucceed) {
    std::vector<std::thread> threads;
    std::atomic<int> failures = 0;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Each thread has its own store, so the threads meet in the service and not in a
            // shared object.
            KeychainSecretStore own;
            for (int i = 0; i < 10; ++i) {
                if (!own.set_refresh_token("token-" + std::to_string(t) + "-" + std::to_string(i)))
                    ++failures;
                auto read = own.get_refresh_token();
                if (!read || !read->has_value() || !read->value().starts_with("token-")) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

// Every operation is Rejected, promptly: a missing service never hangs sign-in.
void expect_all_rejected_quickly() {
    KeychainSecretStore store;
    using Op = std::function<bool()>;
    // has_value() asks the outer result, so a read that answered "absent" would count as success
    // and fail the test.
    const std::pair<const char*, Op> operations[] = {
        {"get_refresh_token", [&] { return store.get_refresh_token().has_value(); }},
        {"set_refresh_token", [&] { return store.set_refresh_token("t").has_value(); }},
        {"clear", [&] { return store.clear().has_value(); }},
        {"get_pending_revocation", [&] { return store.get_pending_revocation().has_value(); }},
        {"set_pending_revocation", [&] { return store.set_pending_revocation("t").has_value(); }},
        {"clear_pending_revocation", [&] { return store.clear_pending_revocation().has_value(); }},
    };
    for (const auto& [name, operation] : operations) {
        // Timed one by one, so that a slow operation is reported by its name.
        auto start = steady_clock::now();
        EXPECT_FALSE(operation()) << name;
        EXPECT_LT(steady_clock::now() - start, seconds(1)) << name;
    }
}

TEST(KeychainNoService, EveryOperationIsRejected) {
    require_mode("no_service");
    if (IsSkipped()) return;
    expect_all_rejected_quickly();
}

TEST(KeychainNoBus, EveryOperationIsRejected) {
    require_mode("no_bus");
    if (IsSkipped()) return;
    expect_all_rejected_quickly();
}

}  // namespace
}  // namespace quenmarrow::cloud
