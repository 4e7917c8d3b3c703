// The PDF writer: values, stream encodings, the record list, pages, the
// closing objects and the text layout.

#include "render/pdf/pdf_writer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/version.h"

namespace orv {

namespace {

constexpr int64_t kRecordHeader = 16;        // int64 kind, int64 data length
constexpr int64_t kFirstRecordBlock = 128;   // bytes
constexpr int64_t kLargestXrefOffset = 9999999999;  // ten digits
// Readers keep integers in 32 bits (qpdf refuses what passes 64): a whole
// number beyond this is written with a "." so that it is read as a real.
constexpr uint64_t kLargestPDFInteger = 2147483647;

// ---------------------------------------------------------------------------
// Output

void flushPending(PDFWriter* w) {
    // The buffer is emptied even when the sink is missing or refuses the bytes, so that put can go
    // on. The failure stays in outputStatus, which finishPDFDocument reports ahead of its other
    // statuses.
    if (w->pendingUsed > 0) {
        if (w->sink == nullptr || !w->sink->put(w->pending, w->pendingUsed)) {
            w->outputStatus = kPDFOutputFailed;
        }
        w->pendingUsed = 0;
    }
}

// All output passes through here. A piece that does not fit the room left flushes the buffer
// first, so the order holds; it then starts the buffer afresh or, when at least as long as the
// whole buffer, goes straight to the sink.
int put(PDFWriter* w, const char* bytes, int64_t count) {
    if (count <= 0) return w->outputStatus;
    // Counts what was asked for, not what the sink took. This is the file offset of the next byte:
    // xref offsets and stream lengths are read from it, so output that went round put would shift
    // them.
    w->bytes += count;
    const int64_t room = int64_t(sizeof w->pending) - w->pendingUsed;
    if (count <= room) {
        std::memcpy(w->pending + w->pendingUsed, bytes, size_t(count));
        w->pendingUsed += count;
        if (w->pendingUsed == int64_t(sizeof w->pending)) flushPending(w);
        return w->outputStatus;
    }
    flushPending(w);
    if (count < int64_t(sizeof w->pending)) {
        std::memcpy(w->pending, bytes, size_t(count));
        w->pendingUsed = count;
    } else if (w->sink == nullptr || !w->sink->put(bytes, count)) {
        w->outputStatus = kPDFOutputFailed;
    }
    return w->outputStatus;
}

int putText(PDFWriter* w, const char* text) { return put(w, text, int64_t(std::strlen(text))); }

int putByte(PDFWriter* w, char byte) { return put(w, &byte, 1); }

// The first non-zero status.
int firstOf(int a, int b) { return a != 0 ? a : b; }

// ---------------------------------------------------------------------------
// The record list

int64_t roundUp16(int64_t n) { return (n + 15) & ~int64_t(15); }

// data points into the writer's block and goes stale as soon as addRecord grows the list. Code
// that adds records while it walks keeps offsets and copies the data out first.
struct RecordView {
    int64_t kind;
    int64_t length;
    uint8_t* data;
};

// The offset must be the start of a record below recordsUsed; nothing is checked here.
RecordView recordAt(PDFWriter* w, int64_t offset) {
    RecordView r;
    std::memcpy(&r.kind, w->records + offset, 8);
    std::memcpy(&r.length, w->records + offset + 8, 8);
    r.data = w->records + offset + kRecordHeader;
    return r;
}

// The stored length is the true one, while the space taken is rounded up to 16: a record at 0 with
// 10 bytes of data is followed by one at 0 + 16 + 16 = 32.
int64_t nextRecord(PDFWriter* w, int64_t offset) {
    return offset + kRecordHeader + roundUp16(recordAt(w, offset).length);
}

// Appends a record with `length` bytes of data (copied from data when not
// null, zeros otherwise); *outOffset receives its offset in the list.
int addRecord(PDFWriter* w, int64_t kind, const void* data, int64_t length,
              int64_t* outOffset = nullptr) {
    // The upper bound keeps the sums below far from overflow.
    if (length < 0 || length > (int64_t(1) << 40)) return kPDFNoMemory;
    const int64_t need = w->recordsUsed + kRecordHeader + roundUp16(length);
    if (need > w->recordsCapacity) {
        if (w->memory == nullptr) return kPDFNoMemory;
        // The capacity doubles from 128 bytes. The first page just fills that block: two xref
        // records of 16 + 16 bytes and a page record of 16 + 48 (40 bytes of data, rounded up)
        // make 128.
        int64_t capacity = w->recordsCapacity > 0 ? w->recordsCapacity : kFirstRecordBlock;
        while (capacity < need) {
            if (capacity > INT64_MAX / 2) return kPDFNoMemory;
            capacity *= 2;
        }
        void* block = w->records;
        // The memory function works on a copy of the pointer, so after a failed growth the writer
        // still holds its old list and capacity, and releaseRecords can free them.
        if (w->memory(&block, capacity, w->memoryUser) != 0 || block == nullptr) return kPDFNoMemory;
        w->records = static_cast<uint8_t*>(block);
        w->recordsCapacity = capacity;
    }
    uint8_t* p = w->records + w->recordsUsed;
    std::memcpy(p, &kind, 8);
    std::memcpy(p + 8, &length, 8);
    // Clears the data as well as the padding: addPDFInfo passes no data and relies on these zeros
    // to end its key and its value.
    std::memset(p + kRecordHeader, 0, size_t(roundUp16(length)));
    if (data != nullptr && length > 0) std::memcpy(p + kRecordHeader, data, size_t(length));
    if (outOffset) *outOffset = w->recordsUsed;
    w->recordsUsed = need;
    return 0;
}

// A negative size asks the memory function to free the block, as in pdfHeapMemory. With the fields
// cleared, a second call does nothing and a walk over the list ends at once.
void releaseRecords(PDFWriter* w) {
    if (w->records != nullptr && w->memory != nullptr) {
        void* block = w->records;
        w->memory(&block, -1, w->memoryUser);
    }
    w->records = nullptr;
    w->recordsUsed = 0;
    w->recordsCapacity = 0;
}

// An offset of -1 marks a number that is reserved while its object is still unwritten; endPDFPage
// puts the real offset in its place.
struct XrefData {
    int64_t offset;
    int64_t generation;
};

// contentObject and lengthObject are object numbers; streamStart is the file offset of the first
// content byte. The page object itself is written from this record by finishPDFDocument.
struct PageData {
    int64_t width;
    int64_t height;
    int64_t contentObject;
    int64_t lengthObject;
    int64_t streamStart;
};

// A state's name is its position among the records of this kind: the third one is /GS3.
// setPDFAlpha and writeExtGStates both count in list order, so records must not be reordered or
// removed.
struct TransparencyData {
    double strokeAlpha;
    double fillAlpha;
    char blendMode[16];
};

struct CallbackData {
    PDFWriterCallback fn;
    void* user;
};

// The list offset of the xref record of object n, or -1.
int64_t findXref(PDFWriter* w, int64_t object) {
    // Object numbers are not stored: object n is the nth xref record. The cross-reference table is
    // written in the same order, so each number needs exactly one xref record, added in turn.
    int64_t seen = 0;
    for (int64_t at = 0; at < w->recordsUsed; at = nextRecord(w, at)) {
        if (recordAt(w, at).kind == kPDFRecordXref && ++seen == object) return at;
    }
    return -1;
}

// The list offset of the last page record, or -1.
int64_t findLastPage(PDFWriter* w) {
    int64_t found = -1;
    for (int64_t at = 0; at < w->recordsUsed; at = nextRecord(w, at)) {
        if (recordAt(w, at).kind == kPDFRecordPage) found = at;
    }
    return found;
}

bool hasRecord(PDFWriter* w, int64_t kind) {
    for (int64_t at = 0; at < w->recordsUsed; at = nextRecord(w, at)) {
        if (recordAt(w, at).kind == kind) return true;
    }
    return false;
}

// Numbers the next object with an xref record at the current offset
// (offset -1: reserved, written later).
int addXref(PDFWriter* w, int64_t offset, int64_t* outNumber) {
    XrefData x{offset, offset < 0 ? -1 : 0};
    // The record comes before the count, so when memory runs out, objects still equals the number
    // of xref records.
    if (int rc = addRecord(w, kPDFRecordXref, &x, sizeof x)) return rc;
    *outNumber = ++w->objects;
    return 0;
}

int writeHeaderIfEmpty(PDFWriter* w) {
    // Nothing has been written while bytes is 0, so the header goes out once. It takes 9 bytes,
    // which puts the first object at offset 9.
    if (w->bytes != 0) return 0;
    return putText(w, "%PDF-1.5\n");
}

// ---------------------------------------------------------------------------
// ASCII85 and run-length encoding

void encodeAscii85Group(const uint8_t* four, char* out) {
    // Takes the four bytes as one number, highest byte first, and finds its base-85 digits from
    // the lowest up, hence the loop from the end. Digit 0 is '!', so the bytes 0, 0, 0, 1 give
    // four '!' and a '"'.
    uint32_t v = (uint32_t(four[0]) << 24) | (uint32_t(four[1]) << 16) | (uint32_t(four[2]) << 8) |
                 uint32_t(four[3]);
    for (int i = 4; i >= 0; --i) {
        out[i] = char('!' + v % 85);
        v /= 85;
    }
}

int putAscii85(PDFWriter* w, const uint8_t* bytes, int64_t count) {
    char chunk[640];
    int64_t used = 0;
    int status = 0;
    for (int64_t i = 0; i < count; ++i) {
        // The group lives in the writer, so a stream may arrive in pieces of any length. Up to
        // three bytes wait there for the next call or for closePDFStreamData.
        w->group[w->groupCount++] = bytes[i];
        if (w->groupCount < 4) continue;
        w->groupCount = 0;
        // Only a full group of zeros shrinks to 'z'; closePDFStreamData writes a partial one in
        // ordinary digits.
        if (w->group[0] == 0 && w->group[1] == 0 && w->group[2] == 0 && w->group[3] == 0) {
            chunk[used++] = 'z';
        } else {
            encodeAscii85Group(w->group, chunk + used);
            used += 5;
        }
        // A group adds up to five characters, so the chunk is sent as soon as fewer than five
        // places remain.
        if (used > int64_t(sizeof chunk) - 5) {
            status = firstOf(status, put(w, chunk, used));
            used = 0;
        }
    }
    if (used > 0) status = firstOf(status, put(w, chunk, used));
    return firstOf(status, w->outputStatus);
}

int putHex(PDFWriter* w, const uint8_t* bytes, int64_t count) {
    static const char kDigits[] = "0123456789abcdef";
    char chunk[512];
    int64_t used = 0;
    int status = 0;
    for (int64_t i = 0; i < count; ++i) {
        chunk[used++] = kDigits[bytes[i] >> 4];
        chunk[used++] = kDigits[bytes[i] & 0xF];
        // Digits come in pairs and the chunk size is even, so used meets the size exactly and
        // cannot step over it.
        if (used == int64_t(sizeof chunk)) {
            status = firstOf(status, put(w, chunk, used));
            used = 0;
        }
    }
    if (used > 0) status = firstOf(status, put(w, chunk, used));
    return firstOf(status, w->outputStatus);
}

// The bytes after the run-length stage: ASCII85, hexadecimal or as they are.
int putEncoded(PDFWriter* w, const uint8_t* bytes, int64_t count) {
    // ASCII85 wins when both bits are set. closePDFStreamData tests them in the same order, so
    // that the end mark fits the data.
    if (w->encoding & kPDFEncodeAscii85) return putAscii85(w, bytes, count);
    if (w->encoding & kPDFEncodeHex) return putHex(w, bytes, count);
    return put(w, reinterpret_cast<const char*>(bytes), count);
}

// Cuts the bytes into runs and literal stretches of at most 128, each behind a length byte: 257 -
// run for a run (255 for two bytes, 129 for 128), n - 1 for a stretch (0 to 127). The value 128
// stays free for the end mark. "abbb" gives 0, 'a', then 254, 'b'. Runs are not joined across
// calls.
int putRunLength(PDFWriter* w, const uint8_t* bytes, int64_t count) {
    uint8_t out[130];
    int status = 0;
    int64_t i = 0;
    while (i < count) {
        int64_t run = 1;
        while (i + run < count && run < 128 && bytes[i + run] == bytes[i]) ++run;
        if (run >= 2) {
            out[0] = uint8_t(257 - run);
            out[1] = bytes[i];
            status = firstOf(status, putEncoded(w, out, 2));
            i += run;
            continue;
        }
        // A literal stretch up to the next run of two equal bytes.
        int64_t n = 1;
        // The stretch stops in front of two equal bytes, which the next turn takes as a run. The
        // last byte has no neighbour to compare with and simply joins the stretch.
        while (i + n < count && n < 128 &&
               !(i + n + 1 < count && bytes[i + n] == bytes[i + n + 1])) {
            ++n;
        }
        out[0] = uint8_t(n - 1);
        std::memcpy(out + 1, bytes + i, size_t(n));
        status = firstOf(status, putEncoded(w, out, n + 1));
        i += n;
    }
    return status;
}

// ---------------------------------------------------------------------------
// Closing objects

// Writes the information dictionary of the info records.
int writeInfoDictionary(PDFWriter* w, void*) {
    // Runs as a delayed action, registered by addPDFInfo. It needs no object open, since the
    // dictionary becomes an object of its own, whose number is left in infoObject for the trailer.
    if (!hasRecord(w, kPDFRecordInfo)) return 0;
    int64_t number = 0;
    int status = 0;
    if (int rc = beginPDFObject(w)) return rc;
    number = w->objects;
    status = firstOf(status, putText(w, "<<\n"));
    for (int64_t at = 0; at < w->recordsUsed; at = nextRecord(w, at)) {
        const RecordView r = recordAt(w, at);
        if (r.kind != kPDFRecordInfo) continue;
        // A record holds key, NUL, value, NUL. Both lengths are bounded by the record, so a value
        // that is not there is written as an empty string.
        const char* key = reinterpret_cast<const char*>(r.data);
        const int64_t keyLength = int64_t(strnlen(key, size_t(r.length)));
        const char* value = key + keyLength + 1;
        const int64_t valueLength =
            keyLength + 1 < r.length ? int64_t(strnlen(value, size_t(r.length - keyLength - 1))) : 0;
        status = firstOf(status, putByte(w, '/'));
        status = firstOf(status, put(w, key, keyLength));
        status = firstOf(status, putByte(w, ' '));
        status = firstOf(status, writePDFString(w, keyLength + 1 < r.length ? value : "", valueLength));
        status = firstOf(status, putByte(w, '\n'));
    }
    status = firstOf(status, putText(w, ">>\n"));
    status = firstOf(status, endPDFObject(w));
    w->infoObject = number;
    return status;
}

// The ExtGState resources of the transparency records.
int writeExtGStates(PDFWriter* w, void*) {
    // Runs while finishPDFDocument has the resource dictionary open, so it writes one entry of
    // that dictionary and begins no object. The numbers k must come out as those setPDFAlpha wrote
    // into the content streams.
    if (!hasRecord(w, kPDFRecordTransparency)) return 0;
    int status = putText(w, "/ExtGState\n<<\n");
    int64_t k = 0;
    for (int64_t at = 0; at < w->recordsUsed; at = nextRecord(w, at)) {
        const RecordView r = recordAt(w, at);
        if (r.kind != kPDFRecordTransparency) continue;
        TransparencyData t;
        std::memcpy(&t, r.data, sizeof t);
        // Makes sure that putText stops inside the field.
        t.blendMode[sizeof t.blendMode - 1] = 0;
        status = firstOf(status, putText(w, "/GS"));
        status = firstOf(status, writePDFInteger(w, ++k, -1));
        status = firstOf(status, putText(w, "\n<<\n/Type /ExtGState\n/ca "));
        status = firstOf(status, writePDFReal(w, t.fillAlpha));
        status = firstOf(status, putText(w, "\n/CA "));
        status = firstOf(status, writePDFReal(w, t.strokeAlpha));
        status = firstOf(status, putText(w, "\n/BM /"));
        status = firstOf(status, putText(w, t.blendMode));
        status = firstOf(status, putText(w, "\n>>\n"));
    }
    return firstOf(status, putText(w, ">>\n"));
}

int runCallbacks(PDFWriter* w, int64_t kind) {
    int status = 0;
    // A callback may add records (and move the list): walk by offsets.
    for (int64_t at = 0; at < w->recordsUsed; at = nextRecord(w, at)) {
        const RecordView r = recordAt(w, at);
        if (r.kind != kind) continue;
        CallbackData c;
        // Copied out before the call, because the callback may grow the list and leave r stale.
        // The end of the list is read again at each step, so a record of this kind added by a
        // callback is run in the same walk.
        std::memcpy(&c, r.data, sizeof c);
        if (c.fn != nullptr) status = firstOf(status, c.fn(w, c.user));
    }
    return status;
}

}  // namespace

// ---------------------------------------------------------------------------
// Memory

int pdfHeapMemory(void** block, int64_t size, void*) {
    // One function allocates, grows and frees: a negative size frees the block and clears the
    // pointer, and 0 is the answer for success.
    if (size < 0) {
        std::free(*block);
        *block = nullptr;
        return 0;
    }
    if (uint64_t(size) > SIZE_MAX) return 1;
    // realloc leaves the old block alone when it fails, and *block then still points to it. A size
    // of 0 asks for one byte, since what realloc does with 0 varies.
    void* p = std::realloc(*block, size_t(size > 0 ? size : 1));
    if (p == nullptr) return 1;
    *block = p;
    return 0;
}

// Must come before the other calls on a writer. The record pointer is dropped without being freed,
// so a writer that holds a list has to go through finishPDFDocument first. Another memory function
// or encoding is set after this call, and the memory function before the first record, since the
// same one must grow and free the list.
void resetPDFWriter(PDFWriter* writer, OutputSink* sink) {
    writer->usedFonts = 0;
    writer->memory = &pdfHeapMemory;
    writer->memoryUser = nullptr;
    writer->sink = sink;
    writer->bytes = 0;
    writer->pageOpen = 0;
    writer->objectOpen = 0;
    writer->records = nullptr;
    writer->recordsUsed = 0;
    writer->recordsCapacity = 0;
    writer->objects = 0;
    writer->pages = 0;
    writer->infoObject = -1;
    writer->encoding = 0;
    std::memset(writer->group, 0, sizeof writer->group);
    writer->groupCount = 0;
    writer->outputStatus = 0;
    writer->pendingUsed = 0;
}

// ---------------------------------------------------------------------------
// Values

int writePDFBytes(PDFWriter* writer, const char* bytes, int64_t count) {
    // Null text writes nothing; a negative count means text ended by a NUL.
    if (bytes == nullptr) return writer->outputStatus;
    if (count < 0) count = int64_t(std::strlen(bytes));
    return put(writer, bytes, count);
}

int writePDFInteger(PDFWriter* writer, int64_t value, int width) {
    char digits[24];
    int n = 0;
    // The subtraction is done unsigned because the smallest int64 has no positive counterpart.
    uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    do {
        digits[n++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    char out[96];
    int used = 0;
    if (value < 0) out[used++] = '-';
    // The width includes the sign: 42 at width 5 gives 00042 and -7 at width 4 gives -007. A width
    // of -1 pads nothing.
    const int padding = width > n + used ? width - n - used : 0;
    int status = 0;
    for (int i = 0; i < padding; ++i) {
        if (used == int(sizeof out)) {
            status = firstOf(status, put(writer, out, used));
            used = 0;
        }
        out[used++] = '0';
    }
    // The digits are copied in one go, so the buffer is sent first when they would not fit behind
    // the padding.
    if (used > int(sizeof out) - n) {
        status = firstOf(status, put(writer, out, used));
        used = 0;
    }
    while (n > 0) out[used++] = digits[--n];
    return firstOf(status, put(writer, out, used));
}

int formatPDFReal(double value, char* out) {
    // Written as a negation so that NaN fails the test too, along with infinities and values
    // beyond 1e30.
    if (!(std::fabs(value) <= 1e30)) return -1;
    const double a = std::fabs(value);
    char digits[48];
    int length = 0;
    if (a < 1e15) {
        // Digits of the integer part decide how many fraction digits remain.
        const uint64_t whole = uint64_t(a);
        int integerDigits = 1;
        for (uint64_t t = whole; t >= 10; t /= 10) ++integerDigits;
        // Integer and fraction digits together make eight while the integer part is shorter than
        // that: 12.05 has two integer digits and keeps six places.
        const int fraction = integerDigits >= 8 ? 0 : 8 - integerDigits;
        static const double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};
        // Rounded three places further, then cut: binary noise (0.3 held as
        // 0.29999999999999998) does not show, 123456.789 still gives .78.
        const uint64_t guarded = uint64_t(a * kPowers[fraction + 3] + 0.5);
        const uint64_t cut = guarded / 1000;
        const uint64_t scale = uint64_t(kPowers[fraction]);
        // Both parts come from the rounded number, so a carry reaches the integer part:
        // 9.99999999999 becomes 10, not 9 with a lost fraction.
        const uint64_t integerPart = cut / scale;
        uint64_t fractionPart = cut % scale;
        char reversed[24];
        int n = 0;
        uint64_t t = integerPart;
        do {
            reversed[n++] = char('0' + t % 10);
            t /= 10;
        } while (t != 0);
        while (n > 0) digits[length++] = reversed[--n];
        if (fractionPart != 0) {
            int places = fraction;
            // Drops trailing zeros but counts the places, so that leading zeros survive. For 12.05
            // fractionPart is 50000 on six places; four zeros go, which leaves 5 on two places,
            // written as "05".
            while (fractionPart % 10 == 0) {
                fractionPart /= 10;
                --places;
            }
            digits[length++] = '.';
            char f[16];
            for (int i = places - 1; i >= 0; --i) {
                f[i] = char('0' + fractionPart % 10);
                fractionPart /= 10;
            }
            std::memcpy(digits + length, f, size_t(places));
            length += places;
        } else if (integerPart > kLargestPDFInteger) {
            digits[length++] = '.';
        }
    } else {
        // Whole numbers only (a double this large has no fraction digits).
        length = std::snprintf(digits, sizeof digits, "%.0f.", std::floor(a));
        if (length < 0 || length >= int(sizeof digits)) return -1;
    }
    int used = 0;
    // A tiny negative value such as -0.00000001 is cut to the single digit 0 and is written
    // without its sign.
    const bool zero = length == 1 && digits[0] == '0';
    if (value < 0 && !zero) out[used++] = '-';
    // The result has no closing NUL; callers go by the returned length. The longest is a sign, 31
    // digits and a point, 33 characters.
    std::memcpy(out + used, digits, size_t(length));
    return used + length;
}

int writePDFReal(PDFWriter* writer, double value) {
    char text[48];
    const int n = formatPDFReal(value, text);
    // Nothing has been written at this point; printPDFContent looks for this status to leave out
    // the space as well.
    if (n < 0) return kPDFRealTooLarge;
    return put(writer, text, n);
}

int writePDFString(PDFWriter* writer, const char* text, int64_t length) {
    if (text == nullptr) length = 0;
    else if (length < 0) length = int64_t(std::strlen(text));
    char chunk[520];
    int64_t used = 0;
    int status = 0;
    chunk[used++] = '(';
    for (int64_t i = 0; i < length; ++i) {
        const uint8_t b = uint8_t(text[i]);
        // The longest escape takes four characters. Sending the chunk beyond 515 leaves room for
        // it and for the closing parenthesis after the last byte.
        if (used > int64_t(sizeof chunk) - 5) {
            status = firstOf(status, put(writer, chunk, used));
            used = 0;
        }
        switch (b) {
            case '\b': chunk[used++] = '\\', chunk[used++] = 'b'; break;
            case '\t': chunk[used++] = '\\', chunk[used++] = 't'; break;
            case '\n': chunk[used++] = '\\', chunk[used++] = 'n'; break;
            case '\r': chunk[used++] = '\\', chunk[used++] = 'r'; break;
            case '(': case ')': case '\\': chunk[used++] = '\\', chunk[used++] = char(b); break;
            default:
                // Other control bytes become three octal digits, as 12 becomes \014. With all
                // three written, a digit that follows in the text is not read as part of the code.
                // Bytes of 128 and more go out unchanged.
                if (b < 32) {
                    chunk[used++] = '\\';
                    chunk[used++] = char('0' + (b >> 6));
                    chunk[used++] = char('0' + ((b >> 3) & 7));
                    chunk[used++] = char('0' + (b & 7));
                } else {
                    chunk[used++] = char(b);
                }
        }
    }
    chunk[used++] = ')';
    return firstOf(status, put(writer, chunk, used));
}

int writePDFStreamData(PDFWriter* writer, const uint8_t* bytes, int64_t count) {
    // Run-length coding comes first, then ASCII85 or hexadecimal over its result. After the last
    // piece closePDFStreamData has to follow: it writes the bytes still waiting in group and the
    // end marks.
    if (bytes == nullptr || count <= 0) return writer->outputStatus;
    if (writer->encoding & kPDFEncodeRunLength) return putRunLength(writer, bytes, count);
    return putEncoded(writer, bytes, count);
}

int closePDFStreamData(PDFWriter* writer) {
    int status = 0;
    if (writer->encoding & kPDFEncodeRunLength) {
        const uint8_t end = 128;
        // The run-length end mark is data to the next stage, so it passes through putEncoded, and
        // before the leftover group is written, as it may fall into that group itself.
        status = putEncoded(writer, &end, 1);
    }
    if (writer->encoding & kPDFEncodeAscii85) {
        // A leftover of n bytes is filled up with zeros and written as n + 1 characters, from
        // which a reader knows n: the single byte 0x41 gives "5l".
        if (writer->groupCount > 0) {
            uint8_t four[4] = {0, 0, 0, 0};
            std::memcpy(four, writer->group, size_t(writer->groupCount));
            char five[5];
            encodeAscii85Group(four, five);
            status = firstOf(status, put(writer, five, writer->groupCount + 1));
        }
        writer->groupCount = 0;
        status = firstOf(status, putText(writer, "~>\n"));
    } else if (writer->encoding & kPDFEncodeHex) {
        status = firstOf(status, putText(writer, ">\n"));
    }
    return status;
}

// ---------------------------------------------------------------------------
// Objects and pages

int beginPDFObject(PDFWriter* writer) {
    // Objects do not nest: an open one, including a page's content stream, must be ended first.
    if (writer->objectOpen) return kPDFObjectOpen;
    // The header has to be out before addXref reads bytes, or the first object would be recorded
    // at offset 0.
    int status = writeHeaderIfEmpty(writer);
    int64_t number = 0;
    if (int rc = addXref(writer, writer->bytes, &number)) return rc;
    status = firstOf(status, writePDFInteger(writer, number, -1));
    status = firstOf(status, putText(writer, " 0 obj\n"));
    writer->objectOpen = 1;
    return status;
}

int endPDFObject(PDFWriter* writer) {
    if (!writer->objectOpen) return kPDFNoOpenObject;
    writer->objectOpen = 0;
    return putText(writer, "endobj\n\n");
}

// The length of a content stream is unknown when its dictionary is written, so the dictionary
// refers to a second object. Its number is reserved here, right behind the content object's, and
// endPDFPage writes the object once the length is known.
int beginPDFPage(PDFWriter* writer, int64_t width, int64_t height) {
    int status = writeHeaderIfEmpty(writer);
    // The stream of an open page is an open object, and beginPDFObject would refuse while it
    // lasts.
    if (writer->pageOpen) status = firstOf(status, endPDFPage(writer));
    if (int rc = beginPDFObject(writer)) return rc;
    PageData page{width, height, writer->objects, 0, 0};
    status = firstOf(status, putText(writer, "<< /Length "));
    int64_t lengthObject = 0;
    if (int rc = addXref(writer, -1, &lengthObject)) return rc;
    page.lengthObject = lengthObject;
    status = firstOf(status, writePDFInteger(writer, lengthObject, -1));
    status = firstOf(status, putText(writer, " 0 R >>\nstream\n"));
    // Taken behind the "stream" line, so that the length covers the content alone.
    page.streamStart = writer->bytes;
    if (int rc = addRecord(writer, kPDFRecordPage, &page, sizeof page)) return rc;
    ++writer->pages;
    writer->pageOpen = 1;
    return status;
}

int endPDFPage(PDFWriter* writer) {
    if (!writer->pageOpen) return kPDFNoOpenPage;
    writer->pageOpen = 0;
    // One page is open at a time, so the last page record is the open one.
    const int64_t pageAt = findLastPage(writer);
    if (pageAt < 0) return kPDFMissingRecord;
    PageData page;
    std::memcpy(&page, recordAt(writer, pageAt).data, sizeof page);
    // Measured before "endstream" is written, which does not belong to the content.
    const int64_t length = writer->bytes - page.streamStart;
    int status = putText(writer, "endstream\n");
    status = firstOf(status, endPDFObject(writer));
    const int64_t xrefAt = findXref(writer, page.lengthObject);
    if (xrefAt < 0) return firstOf(status, kPDFNoReservedNumber);
    // The stream object is closed by now, so bytes is where the length object starts. Its offset
    // goes into the reserved xref record, and the object is written by hand because beginPDFObject
    // would give it a new number.
    XrefData x{writer->bytes, 0};
    std::memcpy(recordAt(writer, xrefAt).data, &x, sizeof x);
    status = firstOf(status, writePDFInteger(writer, page.lengthObject, -1));
    status = firstOf(status, putText(writer, " 0 obj\n"));
    status = firstOf(status, writePDFInteger(writer, length, -1));
    status = firstOf(status, putText(writer, "\nendobj\n\n"));
    return status;
}

// Operands come first, each with a space behind it, then the operator: 1 and 0 with "Td" give "1 0
// Td". A null operator leaves a line of operands. Writing goes on after a failure, and the first
// failing status is returned.
int printPDFContent(PDFWriter* writer, const char* op, const PDFOperand* operands, int64_t count) {
    if (!writer->pageOpen) return kPDFContentWithoutPage;
    int status = 0;
    for (int64_t i = 0; i < count; ++i) {
        const PDFOperand& o = operands[i];
        int rc = 0;
        switch (o.kind) {
            case PDFOperand::kReal: rc = writePDFReal(writer, o.real); break;
            case PDFOperand::kInteger: rc = writePDFInteger(writer, o.integer, -1); break;
            case PDFOperand::kString: rc = writePDFString(writer, o.text, o.length); break;
            case PDFOperand::kRaw: rc = writePDFBytes(writer, o.text, o.length); break;
        }
        status = firstOf(status, rc);
        if (rc == kPDFRealTooLarge) continue;
        status = firstOf(status, putByte(writer, ' '));
    }
    if (op != nullptr) status = firstOf(status, putText(writer, op));
    return firstOf(status, putByte(writer, '\n'));
}

int printPDFContent(PDFWriter* writer, const char* op, std::initializer_list<PDFOperand> operands) {
    return printPDFContent(writer, op, operands.begin(), int64_t(operands.size()));
}

// ---------------------------------------------------------------------------
// Information, resources and transparency

int addPDFCallbackRecord(PDFWriter* writer, PDFRecordKind kind, PDFWriterCallback fn, void* user) {
    CallbackData c{fn, user};
    return addRecord(writer, kind, &c, sizeof c);
}

int addPDFInfo(PDFWriter* writer, const char* key, const char* value) {
    if (key == nullptr || value == nullptr) return kPDFMissingRecord;
    // The first entry also registers the dictionary writer, so a document without information gets
    // no information object.
    if (!hasRecord(writer, kPDFRecordInfo)) {
        if (int rc = addPDFCallbackRecord(writer, kPDFRecordDelayedAction, &writeInfoDictionary,
                                          nullptr)) {
            return rc;
        }
    }
    const size_t keyLength = std::strlen(key), valueLength = std::strlen(value);
    if (keyLength > (size_t(1) << 20) || valueLength > (size_t(1) << 20)) return kPDFNoMemory;
    int64_t at = 0;
    // Two extra bytes hold the NULs behind key and value: "Creator" with a value of 5 bytes takes
    // 7 + 5 + 2 = 14.
    if (int rc = addRecord(writer, kPDFRecordInfo, nullptr, int64_t(keyLength + valueLength + 2), &at))
        return rc;
    // Looked up after addRecord, which may have moved the list.
    uint8_t* data = recordAt(writer, at).data;
    std::memcpy(data, key, keyLength);
    std::memcpy(data + keyLength + 1, value, valueLength);
    return 0;
}

int setPDFCreator(PDFWriter* writer) { return addPDFInfo(writer, "Creator", zem::kProductVersion); }

int addPDFResourceCallback(PDFWriter* writer) {
    return addPDFCallbackRecord(writer, kPDFRecordResourceCallback, &writeExtGStates, nullptr);
}

int setPDFAlpha(PDFWriter* writer, double strokeAlpha, double fillAlpha) {
    if (!writer->pageOpen) return kPDFContentWithoutPage;
    // k counts the states passed, so it is the number of the match or, without one, of all states.
    // With (1, 1) and (0.5, 0.5) stored, asking for 0.5 and 0.5 again writes "/GS2 gs", and a new
    // pair is stored as the third. Alphas are compared exactly, so nearly equal ones get separate
    // states.
    int64_t k = 0, found = 0;
    for (int64_t at = 0; at < writer->recordsUsed; at = nextRecord(writer, at)) {
        const RecordView r = recordAt(writer, at);
        if (r.kind != kPDFRecordTransparency) continue;
        ++k;
        TransparencyData t;
        std::memcpy(&t, r.data, sizeof t);
        if (t.strokeAlpha == strokeAlpha && t.fillAlpha == fillAlpha &&
            std::strcmp(t.blendMode, "Normal") == 0) {
            found = k;
            break;
        }
    }
    if (found == 0) {
        // The resource callback is registered with the first state only; registered again, it
        // would write the /ExtGState entry twice.
        if (k == 0) {
            if (int rc = addPDFResourceCallback(writer)) return rc;
        }
        TransparencyData t{strokeAlpha, fillAlpha, "Normal"};
        if (int rc = addRecord(writer, kPDFRecordTransparency, &t, sizeof t)) return rc;
        found = k + 1;
    }
    int status = putText(writer, "/GS");
    status = firstOf(status, writePDFInteger(writer, found, -1));
    return firstOf(status, putText(writer, " gs\n"));
}

// ---------------------------------------------------------------------------
// The end of the document

int finishPDFDocument(PDFWriter* writer) {
    PDFWriter* w = writer;
    // Here and below, a failed step is kept in status while the writing goes on where it can, so
    // the first failure is the one returned unless the output itself failed.
    int status = writeHeaderIfEmpty(w);
    if (w->pageOpen) status = firstOf(status, endPDFPage(w));
    if (w->objectOpen) status = firstOf(status, endPDFObject(w));

    // Delayed actions write whole objects, so whatever was open is closed before them. They also
    // have to finish before the page tree takes its number, since the numbers right after it are
    // promised to the pages.
    status = firstOf(status, runCallbacks(w, kPDFRecordDelayedAction));

    // The page tree; the page objects follow it directly.
    if (int rc = beginPDFObject(w)) {
        releaseRecords(w);
        flushPending(w);
        return firstOf(status, rc);
    }
    // For one page without information the numbers run: content 1, its length 2, tree 3, page 4,
    // catalog 5, and /Size is 6.
    const int64_t tree = w->objects;
    bool sameSize = true;
    int64_t firstWidth = 0, firstHeight = 0, pageCount = 0;
    for (int64_t at = 0; at < w->recordsUsed; at = nextRecord(w, at)) {
        const RecordView r = recordAt(w, at);
        if (r.kind != kPDFRecordPage) continue;
        PageData p;
        std::memcpy(&p, r.data, sizeof p);
        // When all pages agree in size, one /MediaBox in the tree serves them, as pages inherit
        // it; otherwise each page object gets its own.
        if (pageCount == 0) firstWidth = p.width, firstHeight = p.height;
        else if (p.width != firstWidth || p.height != firstHeight) sameSize = false;
        ++pageCount;
    }
    status = firstOf(status, putText(w, "<<\n/Type /Pages\n/Kids\n[\n"));
    for (int64_t i = 1; i <= pageCount; ++i) {
        // Names page objects not yet written. No other object may be begun between the tree and
        // the last page, or these references would point at the wrong ones.
        status = firstOf(status, writePDFInteger(w, tree + i, -1));
        status = firstOf(status, putText(w, " 0 R\n"));
    }
    status = firstOf(status, putText(w, "]\n/Count "));
    status = firstOf(status, writePDFInteger(w, pageCount, -1));
    status = firstOf(status, putText(w, "\n"));
    if (sameSize && pageCount > 0) {
        status = firstOf(status, putText(w, "/MediaBox [0 0 "));
        status = firstOf(status, writePDFInteger(w, firstWidth, -1));
        status = firstOf(status, putByte(w, ' '));
        status = firstOf(status, writePDFInteger(w, firstHeight, -1));
        status = firstOf(status, putText(w, "]\n"));
    }
    // The resources stand in the tree and the page objects carry none, so every page inherits the
    // fonts and states used anywhere in the document.
    status = firstOf(status, putText(w, "/Resources\n<<\n"));
    if (w->usedFonts != 0) {
        status = firstOf(status, putText(w, "/Font\n<<\n"));
        for (int k = 0; k < kPDFFontCount; ++k) {
            // Bit k stands for entry k of kPDFFonts; layoutPDFText sets it when it picks a font.
            if (!(w->usedFonts & (1 << k))) continue;
            status = firstOf(status, putByte(w, '/'));
            status = firstOf(status, putText(w, kPDFFonts[k].resource));
            status = firstOf(status, putText(w, " << /Type /Font /Subtype /Type1 /BaseFont /"));
            status = firstOf(status, putText(w, kPDFFonts[k].baseFont));
            // The two symbol fonts keep their built-in encodings, by which
            // readers also know the characters of their codes.
            const bool symbolic = k == kPDFFontSymbol || k == kPDFFontZapfDingbats;
            status = firstOf(status, putText(w, symbolic ? " >>\n" : " /Encoding /WinAnsiEncoding >>\n"));
        }
        status = firstOf(status, putText(w, ">>\n"));
    }
    // The page tree object is still open here, so a callback may write dictionary entries but
    // cannot begin an object.
    status = firstOf(status, runCallbacks(w, kPDFRecordResourceCallback));
    status = firstOf(status, putText(w, ">>\n>>\n"));
    status = firstOf(status, endPDFObject(w));

    // The pages.
    for (int64_t at = 0; at < w->recordsUsed; at = nextRecord(w, at)) {
        if (recordAt(w, at).kind != kPDFRecordPage) continue;
        PageData p;
        // Copied before beginPDFObject, which adds an xref record and may move the list. The walk
        // itself goes by offsets and skips the new records, since they are not pages.
        std::memcpy(&p, recordAt(w, at).data, sizeof p);
        if (int rc = beginPDFObject(w)) {
            status = firstOf(status, rc);
            break;
        }
        status = firstOf(status, putText(w, "<<\n/Type /Page\n/Parent "));
        status = firstOf(status, writePDFInteger(w, tree, -1));
        status = firstOf(status, putText(w, " 0 R\n"));
        if (p.contentObject > 0) {
            status = firstOf(status, putText(w, "/Contents "));
            status = firstOf(status, writePDFInteger(w, p.contentObject, -1));
            status = firstOf(status, putText(w, " 0 R\n"));
        }
        if (!sameSize) {
            status = firstOf(status, putText(w, "/MediaBox [0 0 "));
            status = firstOf(status, writePDFInteger(w, p.width, -1));
            status = firstOf(status, putByte(w, ' '));
            status = firstOf(status, writePDFInteger(w, p.height, -1));
            status = firstOf(status, putText(w, "]\n"));
        }
        status = firstOf(status, putText(w, ">>\n"));
        status = firstOf(status, endPDFObject(w));
    }

    // The catalog.
    int64_t catalog = -1;
    if (int rc = beginPDFObject(w)) {
        status = firstOf(status, rc);
    } else {
        catalog = w->objects;
        status = firstOf(status, putText(w, "<<\n/Type /Catalog\n/Pages "));
        status = firstOf(status, writePDFInteger(w, tree, -1));
        status = firstOf(status, putText(w, " 0 R\n>>\n"));
        status = firstOf(status, endPDFObject(w));
    }

    // The cross-reference table: every offset must fit its ten digits, and
    // all of them lie before the table.
    const int64_t xref = w->bytes;
    if (xref > kLargestXrefOffset) {
        status = firstOf(status, kPDFFileTooLarge);
    } else {
        status = firstOf(status, putText(w, "xref\n0 "));
        // One more than the objects, for entry 0, the head of the free list that comes next.
        status = firstOf(status, writePDFInteger(w, w->objects + 1, -1));
        status = firstOf(status, putText(w, "\n0000000000 65535 f \n"));
        for (int64_t at = 0; at < w->recordsUsed; at = nextRecord(w, at)) {
            const RecordView r = recordAt(w, at);
            if (r.kind != kPDFRecordXref) continue;
            XrefData x;
            std::memcpy(&x, r.data, sizeof x);
            if (x.offset < 0) {
                // Reserved but never written: listed as free.
                status = firstOf(status, kPDFNoReservedNumber);
                status = firstOf(status, putText(w, "0000000000 65535 f \n"));
                continue;
            }
            // Entries are found by position and so must be 20 bytes each: ten digits, a space,
            // five digits and the four characters of " n " with its line end.
            status = firstOf(status, writePDFInteger(w, x.offset, 10));
            status = firstOf(status, putByte(w, ' '));
            status = firstOf(status, writePDFInteger(w, x.generation, 5));
            status = firstOf(status, putText(w, " n \n"));
        }
        status = firstOf(status, putText(w, "trailer\n<<\n/Size "));
        status = firstOf(status, writePDFInteger(w, w->objects + 1, -1));
        status = firstOf(status, putText(w, "\n/Root "));
        status = firstOf(status, writePDFInteger(w, catalog, -1));
        status = firstOf(status, putText(w, " 0 R\n"));
        // infoObject stays at -1 unless writeInfoDictionary has run, and the trailer then has no
        // /Info.
        if (w->infoObject > 0) {
            status = firstOf(status, putText(w, "/Info "));
            status = firstOf(status, writePDFInteger(w, w->infoObject, -1));
            status = firstOf(status, putText(w, " 0 R\n"));
        }
        status = firstOf(status, putText(w, ">>\nstartxref\n"));
        status = firstOf(status, writePDFInteger(w, xref, -1));
        status = firstOf(status, putText(w, "\n%%EOF\n"));
    }

    releaseRecords(w);
    // Sends the last buffered bytes. This has to come before outputStatus is tested, because this
    // very write may be the one that fails.
    flushPending(w);
    // A failed write outranks everything: the file is short.
    if (w->outputStatus != 0) return w->outputStatus;
    return status;
}

// ---------------------------------------------------------------------------
// Text

PDFTextLine measurePDFTextLine(const char* text, int64_t length, int64_t position,
                               double widthLimit, const PDFFontMetrics& metrics, double size) {
    // Measures one line from position and writes nothing. Unless position is already at the end,
    // next lies beyond it, which is what lets the loop in layoutPDFText finish.
    PDFTextLine line;
    const double scale = size / 1000;
    double sum = 0;
    int64_t lastSpace = -1, spaces = 0, spacesBefore = 0;
    double widthBeforeSpace = 0;
    int64_t i = position;
    for (; i < length && text[i] != '\n'; ++i) {
        const double advance = pdfByteWidth(metrics, text[i]) * scale;
        // A negative limit means no wrapping. The first byte is accepted whatever its width, so
        // that even a limit of 0 moves on by one byte a line.
        if (widthLimit >= 0 && i > position && sum + advance > widthLimit) {
            // Breaks at the last space seen, which belongs to neither line, or inside the word
            // when there was none. With 5 points a byte and a limit of 20, "ab cd" overflows at
            // 'd' (25), so the line is "ab", 10 wide with no spaces, and the next starts at 'c'.
            if (lastSpace >= 0) {
                line.end = lastSpace;
                line.next = lastSpace + 1;
                line.width = widthBeforeSpace;
                line.spaces = spacesBefore;
            } else {
                line.end = i;
                line.next = i;
                line.width = sum;
                line.spaces = spaces;
            }
            line.lastOfParagraph = false;
            return line;
        }
        if (text[i] == ' ') {
            lastSpace = i;
            widthBeforeSpace = sum;
            spacesBefore = spaces;
            ++spaces;
        }
        sum += advance;
    }
    line.end = i;
    // Steps over the newline that ended the line; at the end of the text there is none to skip.
    line.next = i < length ? i + 1 : i;
    line.width = sum;
    line.spaces = spaces;
    line.lastOfParagraph = true;
    return line;
}

int layoutPDFText(PDFWriter* writer, const PDFTextRequest& request) {
    PDFWriter* w = writer;
    if (!w->pageOpen) return kPDFContentWithoutPage;
    const char* text = request.text != nullptr ? request.text : "";
    const int64_t length = request.text == nullptr ? 0
                           : request.length < 0    ? int64_t(std::strlen(request.text))
                                                   : request.length;
    const PDFTextFont& font = request.font;
    const int fontIndex = pdfFontForRequest(font.family, font.bold, font.italic);
    const PDFFontMetrics& metrics = pdfFontMetrics(fontIndex);
    // Makes finishPDFDocument list the font under the resource name used below.
    w->usedFonts |= int32_t(1) << fontIndex;
    char resource[8] = "/";
    std::strncat(resource, kPDFFonts[fontIndex].resource, 6);
    const double size = font.size;
    // Line spacing is in thousandths of the font size: 1200 at size 10 gives 12 points.
    const double leading = request.lineSpacing * size / 1000;
    const double rise = font.shift == 1 ? -0.3 * size : font.shift == 2 ? 0.3 * size : 0;

    int status = printPDFContent(w, "BT", {});
    int currentShift = 0;
    double previousOffset = 0;
    // The absolute baseline, kept only for the test against bottom; the stream itself gets
    // relative moves.
    double y = request.y;
    int64_t position = 0, lineIndex = 0;
    // Runs at least once, so empty text still writes one empty string. A newline at the very end
    // adds no further line.
    do {
        status = firstOf(status, printPDFContent(w, "Tf", {PDFOperand::raw(resource),
                                                           PDFOperand::number(size)}));
        status = firstOf(status, printPDFContent(w, "TL", {PDFOperand::number(leading)}));
        if (lineIndex == 0) {
            status = firstOf(status, printPDFContent(w, "Td", {PDFOperand::number(request.x),
                                                               PDFOperand::number(request.y)}));
        } else {
            // Td moves from the start of the current line, so the offset of the line before is
            // taken back before the new one is applied.
            status = firstOf(status, printPDFContent(w, "Td", {PDFOperand::number(-previousOffset),
                                                               PDFOperand::number(0)}));
        }
        const double dy = lineIndex == 0 ? leading + request.firstLineDrop : leading;
        const double lineY = y - dy;
        // Lines already written stay on the page. Leaving the loop, rather than returning, still
        // lets ET close the text object.
        if (lineY < request.bottom) {
            status = firstOf(status, kPDFTextDidNotFit);
            break;
        }
        double limit = -1;
        if (request.lineWidths != nullptr && request.lineWidthCount > 0) {
            // Lines beyond the list reuse its last width.
            const int64_t k = lineIndex < request.lineWidthCount ? lineIndex : request.lineWidthCount - 1;
            limit = request.lineWidths[k] - request.indent;
            // A negative limit would switch wrapping off in measurePDFTextLine, so an indent wider
            // than the line becomes 0 instead.
            if (!(limit >= 0)) limit = 0;
        }
        const PDFTextLine line = measurePDFTextLine(text, length, position, limit, metrics, size);
        double offset = 0;
        if (request.alignment == 1) offset = (limit - line.width) / 2;
        else if (request.alignment == 2) offset = limit - line.width;
        status = firstOf(status, printPDFContent(w, "Td", {PDFOperand::number(offset),
                                                           PDFOperand::number(-dy)}));
        if (request.alignment == 0 || request.alignment == 3) {
            double spacing = 0;
            // Justified text spreads the rest over the spaces: a limit of 100, a width of 88 and 4
            // spaces give 3 points each. The last line of a paragraph gets 0, which also clears
            // the spacing of the line before.
            if (request.alignment == 3 && !line.lastOfParagraph && line.spaces > 0)
                spacing = (limit - line.width) / double(line.spaces);
            status = firstOf(status, printPDFContent(w, "Tw", {PDFOperand::number(spacing)}));
        }
        status = firstOf(status, printPDFContent(w, "Tf", {PDFOperand::raw(resource),
                                                           PDFOperand::number(size)}));
        const int shift = font.shift == 1 || font.shift == 2 ? font.shift : 0;
        if (shift != currentShift) {
            status = firstOf(status, printPDFContent(w, "Ts", {PDFOperand::number(rise)}));
            currentShift = shift;
        }
        // A blank line has length 0, not a negative one, which writePDFString would take as text
        // up to its NUL.
        status = firstOf(status, printPDFContent(w, "Tj", {PDFOperand::string(text + position,
                                                                              line.end - position)}));
        previousOffset = offset;
        y = lineY;
        position = line.next;
        ++lineIndex;
    } while (position < length);
    return firstOf(status, printPDFContent(w, "ET", {}));
}

}  // namespace orv
