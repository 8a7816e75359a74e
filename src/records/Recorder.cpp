#include "records/Recorder.h"

#include <algorithm>
#include <filesystem>

#include "base/Utf8Path.h"
#include "records/PostgresRecordStore.h"
#include "records/SqliteRecordStore.h"

RecorderOptions DefaultRecorderOptions(const std::string& workingFolder, std::string station,
                                       std::string serverUrl) {
    const std::filesystem::path records = PathFromUtf8(workingFolder) / "Records";
    RecorderOptions options;
    options.databasePath = Utf8FromPath(records / "records.db");
    options.spoolFolder = Utf8FromPath(records / "spool");
    options.serverUrl = std::move(serverUrl);
    options.station = std::move(station);
    return options;
}

RecorderOptions TrainingRecorderOptions(const std::string& workingFolder, std::string station) {
    const std::filesystem::path records = PathFromUtf8(workingFolder) / "Records";
    RecorderOptions options;
    options.databasePath = Utf8FromPath(records / "training.db");
    options.spoolFolder = Utf8FromPath(records / "training-spool");
    options.station = std::move(station);
    return options;
}

Recorder::Recorder(RecorderOptions options, RecordLog log)
    : options_(std::move(options)), log_(std::move(log)) {
    SetAsideIfDamaged();
    chainEnd_ = ReadChainEnd();
    if (!options_.serverUrl.empty()) {
        forwarder_ = std::make_unique<RecordForwarder>(options_.databasePath, options_.serverUrl,
                                                       log_, options_.forwarder);
    }
    RecordWriter::Options writerOptions = options_.writer;
    if (forwarder_) {
        writerOptions.afterStore = [forwarder = forwarder_.get()] { forwarder->Notify(); };
    }
    writerOptions.onDamaged = [this] { return SetAsideIfDamaged(); };
    const std::string path = options_.databasePath;
    writer_ = std::make_unique<RecordWriter>(
        [path](std::unique_ptr<RecordStore>& store) {
            std::unique_ptr<SqliteRecordStore> sqlite;
            const StoreStatus status = SqliteRecordStore::Open(path, sqlite);
            store = std::move(sqlite);
            return status;
        },
        options_.spoolFolder, log_, std::move(writerOptions));
}

Recorder::~Recorder() {
    // What is queued goes into the local store (or the spool); what the server has not taken
    // yet stays pending there and is sent after the next start.
    writer_.reset();
    forwarder_.reset();
}

bool Recorder::SetAsideIfDamaged() {
    if (!SqliteRecordStore::Damaged(options_.databasePath)) {
        return false;
    }
    std::string error;
    const std::string aside = SqliteRecordStore::SetAside(options_.databasePath, error);
    if (aside.empty()) {
        log_("records: " + options_.databasePath + " is damaged and " + error);
        return false;
    }
    log_("records: " + options_.databasePath + " is damaged; it was set aside as " + aside +
         " and a new store begins");
    return true;
}

std::string Recorder::ReadChainEnd() const {
    std::string newestTime;
    std::string digest;
    std::unique_ptr<SqliteRecordStore> store;
    if (OpenForReading(store).ok && !store->ChainEnd(options_.station, newestTime, digest).ok) {
        log_("records: cannot read the newest record of " + options_.station + " in " +
             options_.databasePath + "; its next record starts a new chain");
    }
    // What a killed run left in the spool may be newer than anything stored.
    for (const std::string& file : RecordSpool(options_.spoolFolder).Files()) {
        TestRecord spooled;
        if (RecordSpool::Read(file, spooled) && spooled.station == options_.station &&
            !spooled.recordSha256.empty() && spooled.timeUtc > newestTime) {
            newestTime = spooled.timeUtc;
            digest = spooled.recordSha256;
        }
    }
    return digest;
}

void Recorder::Seal(TestRecord& record) {
    if (record.osUser.empty()) {
        record.osUser = CurrentOsUser();
    }
    NormalizeRecord(record);
    std::lock_guard lock(chainMutex_);
    record.prevSha256 = chainEnd_;
    record.recordSha256.clear();
    record.recordSha256 = RecordDigest(record);
    chainEnd_ = record.recordSha256;
}

void Recorder::Submit(TestRecord record) {
    Seal(record);
    writer_->Submit(std::move(record));
}

bool Recorder::Commit(TestRecord record) {
    Seal(record);
    return writer_->Commit(std::move(record), kCommitWait);
}

std::vector<std::string> Recorder::UnsavedIds() {
    return writer_->HeldIds();
}

StoreStatus Recorder::OpenForReading(std::unique_ptr<SqliteRecordStore>& store) const {
    SqliteRecordStore::Options readOnly;
    readOnly.readOnly = true;
    return SqliteRecordStore::Open(options_.databasePath, readOnly, store);
}

StoreStatus Recorder::CurrentShiftCounters(ShiftCounters& counters) const {
    std::unique_ptr<SqliteRecordStore> store;
    if (StoreStatus status = OpenForReading(store); !status.ok) {
        counters = {};
        return status;
    }
    return store->CurrentShift(options_.station, counters);
}

bool Recorder::WaitStored(std::chrono::milliseconds timeout) {
    return writer_->Flush(timeout);
}

StoreStatus Recorder::SerialPassed(const std::string& serial, bool& passed) {
    passed = false;
    // A panel scanned again right after its test: its record may still be queued.
    WaitStored(kQueuedRecordWait);
    std::unique_ptr<SqliteRecordStore> store;
    if (StoreStatus status = OpenForReading(store); !status.ok) {
        return status;
    }
    RecordFilter filter;
    filter.serial = serial;
    filter.verdict = Verdict::Pass;
    std::vector<TestRecord> records;
    const StoreStatus status = store->Query(filter, records);
    passed = !records.empty();
    return status;
}

void Recorder::StartNewShift(const std::string& operatorName) {
    Submit(BuildShiftRecord(options_.station, operatorName));
}

bool Recorder::Flush(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const bool stored = writer_->Flush(timeout);
    if (!forwarder_) {
        return stored;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return forwarder_->WaitDelivered(std::max(left, std::chrono::milliseconds(0))) && stored;
}

StoreStatus OpenRecordStore(const std::string& where, std::unique_ptr<RecordStore>& store) {
    store.reset();
    if (IsServerUrl(where)) {
        std::unique_ptr<PostgresRecordStore> server;
        const StoreStatus status = PostgresRecordStore::Connect(where, server);
        store = std::move(server);
        return status;
    }
    std::unique_ptr<SqliteRecordStore> local;
    SqliteRecordStore::Options readOnly;
    readOnly.readOnly = true;
    const StoreStatus status = SqliteRecordStore::Open(where, readOnly, local);
    store = std::move(local);
    return status;
}
