// Whole-database images: serializing the live database, loading a backup file
// only when its image hashes to the recorded SHA-256, and restoring the live
// database from such a copy with the online backup. Images are held whole in
// memory; the backup file is opened immutable, so only the hash guards it.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "common/sha256.h"
#include "common/utf8.h"
#include "database/library_database.h"
#include "database/schema_ladder.h"

namespace quenmarrow::database {

namespace {

struct SqliteFree {
    void operator()(unsigned char* data) const noexcept { sqlite3_free(data); }
};

// The image in SQLite's own allocation, so a copy can be handed to
// sqlite3_deserialize without another 1:1 copy of a large database.
struct Image {
    std::unique_ptr<unsigned char, SqliteFree> data;
    sqlite3_int64 size = 0;

    std::string_view bytes() const {
        return {reinterpret_cast<const char*>(data.get()), static_cast<std::size_t>(size)};
    }
};

// A database of no pages serializes to NULL without an error: the empty image.
Result<Image> serialize_main(const Connection& connection) {
    Image image;
    image.data.reset(sqlite3_serialize(connection.handle(), "main", &image.size, 0));
    if (image.data == nullptr) {
        if (sqlite3_errcode(connection.handle()) != SQLITE_OK) return fail(connection.last_error());
        image.size = 0;
    }
    return image;
}

// "file:" + the path with only '#', '%' and '?' escaped + "?immutable=1". A
// run of leading slashes becomes one: "file://x" would name the authority "x".
std::string immutable_uri(const std::filesystem::path& path) {
    std::string text = common::to_lossy_utf8(path.native());
    std::size_t slashes = std::min(text.find_first_not_of('/'), text.size());
    if (slashes > 1) text.erase(0, slashes - 1);
    std::string uri = "file:";
    for (char c : text) {
        if (c == '#') uri += "%23";
        else if (c == '%') uri += "%25";
        else if (c == '?') uri += "%3f";
        else uri += c;
    }
    uri += "?immutable=1";
    return uri;
}

// Finishes the backup object on every path out of the restore.
class BackupHandle {
public:
    explicit BackupHandle(sqlite3_backup* backup) noexcept : backup_(backup) {}
    BackupHandle(const BackupHandle&) = delete;
    BackupHandle& operator=(const BackupHandle&) = delete;
    ~BackupHandle() {
        if (backup_ != nullptr) sqlite3_backup_finish(backup_);
    }
    sqlite3_backup* get() const noexcept { return backup_; }
    int finish() noexcept {
        int rc = sqlite3_backup_finish(backup_);
        backup_ = nullptr;
        return rc;
    }

private:
    sqlite3_backup* backup_;
};

}  // namespace

Result<std::string> LibraryDatabase::serialized() const {
    Image image = QM_TRY(serialize_main(connection_));
    if (image.data == nullptr) return std::string();
    return std::string(image.bytes());
}

Result<LibraryDatabase> LibraryDatabase::load_verified_copy(const std::filesystem::path& path,
                                                            std::string_view expected_sha256) {
    Image image;
    {
        Connection file = QM_TRY(Connection::open(immutable_uri(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI));
        QM_TRY(file.set_busy_timeout(std::chrono::seconds(5)));
        image = QM_TRY(serialize_main(file));
    }
    // A zero-byte file: nothing to restore from.
    if (image.data == nullptr) return fail("The backup copy holds no database");
    if (common::sha256_hex(image.bytes()) != expected_sha256)
        return fail("The private copy of a database backup changed before it was read; it was not used.");

    Connection memory = QM_TRY(Connection::open(
        ":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));
    // SQLite owns the buffer from here on, also when the call fails.
    int rc = sqlite3_deserialize(memory.handle(), "main", image.data.release(), image.size, image.size,
                                 SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
    if (rc != SQLITE_OK) return fail(memory.last_error());
    // A backup taken before an update of the application is brought to the current schema in memory.
    QM_TRY(bring_schema_up_to_date(memory));
    return LibraryDatabase(std::move(memory));
}

Result<void> LibraryDatabase::restore_from_database(const LibraryDatabase& source) {
    BackupHandle backup(sqlite3_backup_init(connection_.handle(), "main", source.connection_.handle(), "main"));
    if (backup.get() == nullptr) return fail(connection_.last_error());
    for (;;) {
        int rc = sqlite3_backup_step(backup.get(), 1024);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_OK) {
            backup.finish();  // leaves the step's error on this connection
            return fail(connection_.last_error());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (backup.finish() != SQLITE_OK) return fail(connection_.last_error());
    return {};
}

}  // namespace quenmarrow::database
