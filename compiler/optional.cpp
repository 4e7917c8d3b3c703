// Optional native libraries and features.

#include "compiler/optional.h"

#include <cstring>
#include <mutex>

#include "builtins/io/fd.h"
#include "compiler/introspection.h"
#include "engine/errors.h"

namespace zem {

namespace {

// The list that the host fills (registerOptionalLibrary): the builtin
// `experimentalcommand` holds its address, so it never moves; a pair of
// null pointers after the last entry ends it.
OptionalLibrary gOptionalLibraries[kOptionalLibraryCapacity + 1] = {};
// registerOptionalLibrary holds this for its whole search, so two calls at once cannot take the
// same free entry or both add the same name.
std::mutex gOptionalLock;

// Tables are compared by address, not by name. A null table counts as not registered.
bool isRegistered(EngineContext* ctx, const BuiltinRecord* table) {
    if (table == nullptr) return false;
    for (int64_t t = 0; t < ctx->tableCount; ++t) {
        if (ctx->tableList[t].table == table) return true;
    }
    return false;
}

}  // namespace

const OptionalLibrary* optionalLibraries() { return gOptionalLibraries; }

// Entries are filled from the front without gaps, so the first null name is both the end of the
// list and the free place, and by then every earlier name has been compared.
int registerOptionalLibrary(const BuiltinRecord* table, const char* name) {
    if (table == nullptr || name == nullptr || name[0] == '\0') return kErrBadArg;
    std::lock_guard<std::mutex> lock(gOptionalLock);
    // The array has one entry more than this loop can reach: with a capacity of 8, entries 0 to 7
    // can be filled and entry 8 stays null as the end mark.
    for (int64_t i = 0; i < kOptionalLibraryCapacity; ++i) {
        OptionalLibrary& e = gOptionalLibraries[i];
        if (e.name == nullptr) {
            // The table first: a reader that sees the name sees its table.
            e.table = table;
            e.name = name;
            return 0;
        }
        if (std::strcmp(e.name, name) == 0) return e.table == table ? 0 : kErrBadArg;
    }
    return kErrObjTooLarge;
}

int installOptionalLibrary(EngineContext* ctx, const OptionalLibrary* list, const char* name,
                           int64_t nameLength) {
    for (const OptionalLibrary* e = list; e != nullptr && e->name != nullptr; ++e) {
        // Comparing lengths first keeps memcmp inside e->name, and a mere prefix such as "ab" does
        // not select "abc".
        if (int64_t(std::strlen(e->name)) != nameLength ||
            std::memcmp(e->name, name, size_t(nameLength)) != 0) {
            continue;
        }
        // Installing a library twice does nothing the second time.
        if (e->table == nullptr || isRegistered(ctx, e->table)) return 0;
        return registerBuiltinTable(ctx, e->table, 0);
    }
    return kErrUnknownOpt;
}

// A feature is a record in a registered table whose name is "=" followed by the feature's name, so
// "abc" is found through "=abc".
bool hasFeatureRecord(EngineContext* ctx, const char* name, int64_t length) {
    // The "=" takes one byte of the name field, so the longest name that can match is one byte
    // shorter than the field.
    if (length <= 0 || length >= int64_t(sizeof(BuiltinRecord{}.name))) return false;
    for (int64_t t = 0; t < ctx->tableCount; ++t) {
        const RegisteredTable& table = ctx->tableList[t];
        for (int64_t i = 0; i < table.recordCount; ++i) {
            const char* row = table.table[i].name;
            const int64_t rowSize = int64_t(sizeof table.table[i].name);
            // A row must end right behind the match. A name that fills the field has no closing
            // zero, so the field size is tested before that byte is read.
            if (row[0] == '=' && std::strncmp(row + 1, name, size_t(length)) == 0 &&
                (1 + length == rowSize || row[1 + length] == '\0')) {
                return true;
            }
        }
    }
    return false;
}

// Text that getByteString cannot deliver answers false instead of raising an error, and the
// argument is popped either way.
int hasfeatureBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin != 1) return kErrBadArg;
    if (!isChar(ctx, 0)) return kErrWrongType;
    char name[sizeof(BuiltinRecord{}.name) * 4];
    int64_t length = 0;
    const bool fits = getByteString(ctx, 0, name, sizeof name, &length) == 0;
    popValue(ctx);
    return pushLogicalScalar(ctx, fits && hasFeatureRecord(ctx, name, length) ? 1 : 0);
}

int experimentalcommandBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout,
                               intptr_t data) {
    const OptionalLibrary* list = reinterpret_cast<const OptionalLibrary*>(data);
    if (nargin == 0 && nargout <= 0) {
        for (const OptionalLibrary* e = list; e->name != nullptr; ++e) {
            if (int rc = writeToFd(ctx, kFdStdout, e->name, int64_t(std::strlen(e->name)))) return rc;
            if (int rc = writeNewlineToFd(ctx, kFdStdout)) return rc;
        }
        return nargout < 0 ? pushVoid(ctx) : 0;
    }
    // Each turn reads value 0 and pops it, which brings the next argument to that place. An error
    // returns at once and undoes none of the earlier installations.
    for (int64_t k = 0; k < nargin; ++k) {
        if (!isChar(ctx, 0)) return kErrWrongType;
        char name[sizeof(BuiltinRecord{}.name) * 4];
        int64_t length = 0;
        const bool fits = getByteString(ctx, 0, name, sizeof name, &length) == 0;
        popValue(ctx);
        if (!fits) return kErrUnknownOpt;
        const int rc = installOptionalLibrary(ctx, list, name, length);
        // kErrInit does not stop the loop; the "installed" field built below shows whether the
        // table was registered.
        if (rc != 0 && rc != kErrInit) return rc;
    }
    if (nargout < 0) return pushVoid(ctx);
    if (nargout == 0) return 0;
    int64_t nameId = 0, installedId = 0;
    if (int rc = internName(ctx, "name", -1, 32, &nameId)) return rc;
    if (int rc = internName(ctx, "installed", -1, 32, &installedId)) return rc;
    if (int rc = pushEmptyList(ctx)) return rc;
    // One struct per entry is appended to a list that becomes the struct array. The state is
    // looked up here, after the loop above, so libraries installed by this same call already
    // count.
    for (const OptionalLibrary* e = list; e->name != nullptr; ++e) {
        if (int rc = pushEmptyStruct(ctx)) return rc;
        if (int rc = pushCString(ctx, -1, e->name)) return rc;
        if (int rc = appendNamedElement(ctx, nameId)) return rc;
        if (int rc = pushLogicalScalar(ctx, isRegistered(ctx, e->table) ? 1 : 0)) return rc;
        if (int rc = appendNamedElement(ctx, installedId)) return rc;
        if (int rc = appendToList(ctx)) return rc;
    }
    return listToStructArray(ctx);
}

}  // namespace zem
