// Builtin tables: registration into the list at the bottom of the data
// stack area, lookup by global index, and the hook chain.

#include <cstring>

#include "engine/engine.h"

namespace zem {

namespace {

// Copies at most sizeof(r.name) - 1 bytes and writes no terminator, so the record must come in
// zeroed, as the make functions below do with r{}. A longer name is cut without an error.
void setName(BuiltinRecord& r, const char* name) {
    size_t n = std::strlen(name);
    if (n > sizeof(r.name) - 1) n = sizeof(r.name) - 1;
    std::memcpy(r.name, name, n);
}

int64_t countRecords(const BuiltinRecord* table) {
    // The closing record with the empty name is not counted, so a copy that keeps the end mark has
    // to take n + 1 records.
    int64_t n = 0;
    while (table[n].name[0] != '\0') ++n;
    return n;
}

bool sameTable(const RegisteredTable& entry, const BuiltinRecord* table, int64_t count) {
    if (entry.table == table) return true;
    // A copied table is recognised by its content.
    return entry.copied && entry.recordCount == count &&
           std::memcmp(entry.table, table, size_t(count) * sizeof(BuiltinRecord)) == 0;
}

}  // namespace

BuiltinRecord makeBuiltin(const char* name, BuiltinFn fn, intptr_t data, int minIn, int maxIn,
                          int minOut, int maxOut, int64_t classBinding) {
    BuiltinRecord r{};
    // The function's type is lost in this field. It must be cast back to BuiltinFn before the
    // call, as callHook does with HookFn.
    r.function = reinterpret_cast<AnyFn>(fn);
    r.data = data;
    r.classBinding = classBinding;
    setName(r, name);
    // The four limits are narrowed to signed bytes, so a value above 127 would not survive; 65,
    // the largest in the thread table, does.
    r.minNargin = int8_t(minIn);
    r.maxNargin = int8_t(maxIn);
    r.minNargout = int8_t(minOut);
    r.maxNargout = int8_t(maxOut);
    return r;
}

BuiltinRecord makeHook(const char* name, HookFn fn, int64_t key, intptr_t data) {
    BuiltinRecord r{};
    r.function = reinterpret_cast<AnyFn>(fn);
    r.data = data;
    // A hook's key shares the field of the class binding, so the range check at registration
    // covers it too: a key of 128 gets the whole table refused.
    r.classBinding = key;
    setName(r, name);
    return r;
}

BuiltinRecord makeMarker(const char* name, int64_t classBinding) {
    BuiltinRecord r{};
    // The function stays null, which makes callHook pass over a marker even when name and key
    // match.
    r.classBinding = classBinding;
    setName(r, name);
    return r;
}

// The checks come before the first move of memory, so an error return leaves the list and the
// stack as they were. A null or empty table counts as success and registers nothing.
int registerBuiltinTable(EngineContext* ctx, const BuiltinRecord* table, uint8_t prepend) {
    if (table == nullptr || table[0].name[0] == '\0') return 0;
    int64_t count = countRecords(table);
    for (int64_t i = 0; i < ctx->tableCount; ++i) {
        if (sameTable(ctx->tableList[i], table, count)) return kErrInit;
    }
    for (int64_t i = 0; i < count; ++i) {
        if (table[i].classBinding >= 128 || table[i].classBinding <= -128) return kErrInit;
    }

    bool listExists = ctx->tableList != nullptr;
    bool copy = ctx->copyTables != 0;
    // A list entry takes three words and the list ends in one spare word: the first registration
    // grows it by 4 words, later ones by 3.
    int64_t listGrowth = 3 + (listExists ? 0 : 1);
    int64_t recordWords = int64_t(sizeof(BuiltinRecord) / 8);
    // The copy includes the end record, and the first copy adds one extra word behind the copies.
    // Five records copied first need 6 * recordWords + 1 words.
    int64_t copyGrowth = copy ? recordWords * (count + 1) + (ctx->copiedRecordCount == 0 ? 1 : 0)
                              : 0;
    int64_t growth = listGrowth + copyGrowth;
    if (freeDataWords(ctx) - 100 < growth) return kErrDataOverflow;

    // Present places of the fixed areas: [list, spare][copies][named blocks].
    int64_t copyWords =
        ctx->copiedRecordCount > 0 ? recordWords * ctx->copiedRecordCount + 1 : 0;
    Word* namedStart = ctx->dataBase - ctx->namedBlockWords;
    Word* copyStart = namedStart - copyWords;
    Word* listStart = listExists ? reinterpret_cast<Word*>(ctx->tableList) : copyStart;

    // The data stack's contents move up; its capacity shrinks by the growth.
    std::memmove(ctx->dataBase + growth, ctx->dataBase, size_t(ctx->dataTop) * 8);
    ctx->dataBase += growth;
    ctx->dataCapacity -= growth;

    // The named blocks and the copied records move behind the grown list.
    if (ctx->namedBlockWords > 0) {
        std::memmove(namedStart + growth, namedStart, size_t(ctx->namedBlockWords) * 8);
    }
    if (ctx->namedBlocks) ctx->namedBlocks = namedStart + growth;
    // The copies shift by the list's growth alone, while the named blocks shift by the full
    // growth, because the new copy goes in between.
    Word* newCopyStart = copyStart + listGrowth;
    if (copyWords > 0) std::memmove(newCopyStart, copyStart, size_t(copyWords) * 8);
    if (ctx->copiedRecords) ctx->copiedRecords = newCopyStart;
    ctx->tableList = reinterpret_cast<RegisteredTable*>(listStart);
    for (int64_t i = 0; i < ctx->tableCount; ++i) {
        RegisteredTable& t = ctx->tableList[i];
        // Entries that point into the copied area must follow its move; the others point at the
        // caller's own table, which has to outlive its registration.
        if (t.copied) t.table = reinterpret_cast<BuiltinRecord*>(reinterpret_cast<Word*>(t.table) +
                                                                 listGrowth);
    }

    const BuiltinRecord* registered = table;
    if (copy) {
        BuiltinRecord* dest = reinterpret_cast<BuiltinRecord*>(
            newCopyStart + recordWords * ctx->copiedRecordCount);
        std::memcpy(static_cast<void*>(dest), table, size_t(count + 1) * sizeof(BuiltinRecord));
        ctx->copiedRecordCount += count + 1;
        ctx->copiedRecords = newCopyStart;
        newCopyStart[recordWords * ctx->copiedRecordCount] = 0;  // the extra word
        registered = dest;
    }

    RegisteredTable entry{};
    entry.table = const_cast<BuiltinRecord*>(registered);
    entry.recordCount = count;
    entry.trusted = 0;
    entry.copied = copy ? 1 : 0;
    if (prepend) {
        // Prepending shifts the global indexes of the records behind: after five new records, old
        // index 2 becomes 7.
        std::memmove(ctx->tableList + 1, ctx->tableList,
                     size_t(ctx->tableCount) * sizeof(RegisteredTable));
        ctx->tableList[0] = entry;
    } else {
        ctx->tableList[ctx->tableCount] = entry;
    }
    ctx->tableCount += 1;
    listStart[3 * ctx->tableCount] = 0;  // the spare word
    ++ctx->methodLookup.generation;  // remembered method look-ups are stale
    return 0;
}

int trustApplicationLibrary(EngineContext* ctx) {
    for (int64_t t = 0; t < ctx->tableCount; ++t) {
        RegisteredTable& entry = ctx->tableList[t];
        for (int64_t i = 0; i < entry.recordCount; ++i) {
            const char* name = entry.table[i].name;
            if (std::strcmp(name, "@Orvaline") == 0) return kErrSecViolation;
            if (std::strcmp(name, "!Orvaline") == 0) entry.trusted = 1;
        }
    }
    return kErrSrcNotFound;
}

const BuiltinRecord* getBuiltinRecord(EngineContext* ctx, int64_t index) {
    if (index < 0) return nullptr;
    for (int64_t t = 0; t < ctx->tableCount; ++t) {
        const RegisteredTable& entry = ctx->tableList[t];
        // The index runs through the tables in list order, end records left out. With tables of 5
        // and 3 records, index 6 becomes 1 in the second table; index 8 gives null.
        if (index < entry.recordCount) return &entry.table[index];
        index -= entry.recordCount;
    }
    return nullptr;
}

int callHook(EngineContext* ctx, const char* hookName, int64_t key, intptr_t argument) {
    for (int64_t t = 0; t < ctx->tableCount; ++t) {
        const RegisteredTable& entry = ctx->tableList[t];
        for (int64_t i = 0; i < entry.recordCount; ++i) {
            const BuiltinRecord& r = entry.table[i];
            if (std::strncmp(r.name, hookName, sizeof(r.name)) != 0) continue;
            if (r.classBinding != key || r.function == nullptr) continue;
            intptr_t data = r.data != 0 ? r.data : ctx->defaultHookData;
            // The first match decides: its result goes back as it is, error or not, and later
            // hooks of the same name and key are not tried.
            return reinterpret_cast<HookFn>(r.function)(ctx, argument, data);
        }
    }
    return kErrUnknownFun;
}

}  // namespace zem
