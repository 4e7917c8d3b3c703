#pragma once
// A streaming writer of PDF 1.5 files. Everything is written in one pass
// into an OutputSink: the header, one content stream per page, and at the
// end the page tree, the catalog, the information dictionary, the
// cross-reference table and the trailer. What the final objects need to know
// (object offsets, pages, information entries, transparency states, extra
// resources) is kept in one growable list of records, which grows through
// the writer's memory callback (the C heap unless the caller sets another).
// File offsets are counted, never asked of the sink, so the sink may be any
// byte stream.
//
//     orv::PDFWriter w;
//     resetPDFWriter(&w, &sink);
//     beginPDFPage(&w, 400, 300);
//     printPDFContent(&w, "re", {PDFOperand::real(0), ..., });
//     endPDFPage(&w);
//     setPDFCreator(&w);
//     int status = finishPDFDocument(&w);   // 0: complete
//
// Every operation answers a status, 0 on success (PDFStatus). A failed
// write of the sink is kept: later writes go nowhere and
// finishPDFDocument answers kPDFOutputFailed.

#include <cstdint>
#include <initializer_list>

#include "render/output_sink.h"
#include "render/pdf/pdf_fonts.h"

namespace orv {

enum PDFStatus : int {
    kPDFOk = 0,
    kPDFNoMemory = 1,            // no memory callback, or it failed
    kPDFNoOpenPage = 2,          // endPDFPage without an open page
    kPDFContentWithoutPage = 3,  // content written without an open page
    kPDFObjectOpen = 4,          // an object begun while another is open
    kPDFNoOpenObject = 5,        // an object ended while none is open
    kPDFOutputFailed = 6,        // the sink failed
    kPDFRealTooLarge = 7,        // a real number above 1e30 (or not a number)
    kPDFTextDidNotFit = 8,       // text remained below the layout's bottom limit
    kPDFMissingRecord = 10,      // a record the structure needs is missing
    kPDFNoReservedNumber = 12,   // no reserved object number left
    kPDFFileTooLarge = 13,       // an offset needs more than the 10 digits of the xref table
};

// Grows, shrinks or frees (size < 0) the block *block (null: a new one);
// answers 0 on success and leaves *block unchanged on failure.
using PDFMemoryFn = int (*)(void** block, int64_t size, void* user);
// The default: realloc and free of the C heap.
int pdfHeapMemory(void** block, int64_t size, void* user);

struct PDFWriter;
// Extra page resources, or an action when the document is finished.
using PDFWriterCallback = int (*)(PDFWriter* writer, void* user);

// Kinds of the records of the list.
enum PDFRecordKind : int64_t {
    kPDFRecordXref = 1,              // file offset and generation of one object
    kPDFRecordPage = 2,              // width, height, content object, stream start
    kPDFRecordInfo = 3,              // key and value texts
    kPDFRecordTransparency = 4,      // stroke alpha, fill alpha, blend mode
    kPDFRecordResourceCallback = 5,  // writes extra page resources
    kPDFRecordDelayedAction = 6,     // runs when the document is finished
};

// Encoding of stream data (writePDFStreamData).
enum : int32_t {
    kPDFEncodeHex = 0x1,
    kPDFEncodeAscii85 = 0x2,
    kPDFEncodeRunLength = 0x4,  // applied first
};

struct PDFWriter {
    int32_t usedFonts = 0;  // bit k: resource k is declared in the page resources
    PDFMemoryFn memory = &pdfHeapMemory;
    void* memoryUser = nullptr;
    OutputSink* sink = nullptr;
    int64_t bytes = 0;      // bytes written so far: the offset of the next byte
    int32_t pageOpen = 0;
    int32_t objectOpen = 0;
    uint8_t* records = nullptr;  // the record list
    int64_t recordsUsed = 0;     // bytes
    int64_t recordsCapacity = 0;
    int64_t objects = 0;         // objects numbered so far (numbers start at 1)
    int64_t pages = 0;
    int64_t infoObject = -1;     // number of the information dictionary
    int32_t encoding = 0;        // kPDFEncode... bits of stream data
    uint8_t group[4] = {0, 0, 0, 0};  // pending ASCII85 bytes
    int32_t groupCount = 0;
    int outputStatus = 0;        // kPDFOutputFailed once the sink failed
    // Bytes on their way to the sink.
    char pending[4096];
    int64_t pendingUsed = 0;
};

// Sets every field to its start value and the sink (used-font mask 0, the
// C-heap memory callback, nothing written, no records). The record list of
// an unfinished document is not released: finish it first.
void resetPDFWriter(PDFWriter* writer, OutputSink* sink);

// Pages.
int beginPDFPage(PDFWriter* writer, int64_t width, int64_t height);
int endPDFPage(PDFWriter* writer);

// Objects of the writer's own (numbered in order).
int beginPDFObject(PDFWriter* writer);
int endPDFObject(PDFWriter* writer);

// One operand of a content line.
struct PDFOperand {
    enum Kind : uint8_t { kReal, kInteger, kString, kRaw } kind;
    double real = 0;
    int64_t integer = 0;
    const char* text = nullptr;
    int64_t length = 0;

    static PDFOperand number(double v) { return PDFOperand{kReal, v, 0, nullptr, 0}; }
    static PDFOperand whole(int64_t v) { return PDFOperand{kInteger, 0, v, nullptr, 0}; }
    // A string literal (escaped).
    static PDFOperand string(const char* t, int64_t n) { return PDFOperand{kString, 0, 0, t, n}; }
    // Bytes as they are ("/FT", "[", "]"); a negative length: up to the zero byte.
    static PDFOperand raw(const char* t, int64_t n = -1) { return PDFOperand{kRaw, 0, 0, t, n}; }
};

// One content-stream line: each operand followed by one space, then the
// operator and "\n". kPDFContentWithoutPage without an open page; a real
// beyond 1e30 answers kPDFRealTooLarge and leaves the operand out.
int printPDFContent(PDFWriter* writer, const char* op, std::initializer_list<PDFOperand> operands);
int printPDFContent(PDFWriter* writer, const char* op, const PDFOperand* operands, int64_t count);

// Document information and resources.
int addPDFInfo(PDFWriter* writer, const char* key, const char* value);
// The Creator entry: the product's name and version.
int setPDFCreator(PDFWriter* writer);
int addPDFCallbackRecord(PDFWriter* writer, PDFRecordKind kind, PDFWriterCallback fn, void* user);
// The resource callback that declares the ExtGState entries of the
// transparency records.
int addPDFResourceCallback(PDFWriter* writer);
// Writes "/GSk gs" for the transparency state with these alphas (blend
// mode Normal), adding it when new.
int setPDFAlpha(PDFWriter* writer, double strokeAlpha, double fillAlpha);

// Ends an open page, writes the remaining objects, the cross-reference table
// and the trailer, hands every byte to the sink and releases the record
// list (on every path). Answers the first failure: kPDFOutputFailed when any
// write failed, kPDFFileTooLarge when the file passed 9,999,999,999 bytes
// before its cross-reference table. The writer must not be used afterwards
// except through resetPDFWriter.
int finishPDFDocument(PDFWriter* writer);

// Writers of values; each adds its bytes to the byte counter.
int writePDFBytes(PDFWriter* writer, const char* bytes, int64_t count);  // count < 0: to the zero byte
// width < 0: the plain number; width >= 0: at least that many characters,
// zero-padded after the sign.
int writePDFInteger(PDFWriter* writer, int64_t value, int width);
// Up to 8 digits in all, cut (not rounded) after the digits that the value
// shows at three places more; trailing zeros and a lone "." removed, except
// that a whole number above 2147483647 keeps its "." (a real for readers
// whose integers have 32 bits).
int writePDFReal(PDFWriter* writer, double value);
// The text of writePDFReal in out (at least 48 bytes); answers its length,
// or -1 (kPDFRealTooLarge) for a value beyond 1e30 or not a number.
int formatPDFReal(double value, char* out);
int writePDFString(PDFWriter* writer, const char* text, int64_t length);
// Stream data through the encodings of writer->encoding.
int writePDFStreamData(PDFWriter* writer, const uint8_t* bytes, int64_t count);
// Ends encoded stream data: the run-length end mark, the pending ASCII85
// bytes and "~>\n" (">\n" for hexadecimal data).
int closePDFStreamData(PDFWriter* writer);

// Text layout.
struct PDFTextFont {
    const char* family = "Times";  // "Times", "Helvetica", "Courier", "Symbol", "ZapfDingbats"
    double size = 9;
    bool bold = false;
    bool italic = false;
    int shift = 0;  // 0 none, 1 subscript, 2 superscript
};

struct PDFTextRequest {
    PDFTextFont font;
    int alignment = 0;  // 0 left, 1 centred, 2 right, 3 justified
    double x = 0, y = 0;
    const double* lineWidths = nullptr;  // width limit of line i (the last for later lines)
    int64_t lineWidthCount = 0;          // 0: lines are not wrapped
    double bottom = 0;                   // lines below it are not written
    const char* text = nullptr;
    int64_t length = 0;                  // < 0: to the zero byte
    double lineSpacing = 0;              // thousandths of the size
    double firstLineDrop = 0;
    double indent = 0;
};

struct PDFTextLine {
    int64_t end = 0;       // the line is text[start, end)
    int64_t next = 0;      // where the next line starts
    double width = 0;      // points
    int64_t spaces = 0;    // spaces inside the line
    bool lastOfParagraph = false;  // ended by a newline or the end of the text
};

// Measures the line that starts at position: bytes up to a newline, or, with
// a width limit (>= 0), as many as fit (at least one), broken after the last
// space (which is dropped) or else before the byte that passed the limit.
PDFTextLine measurePDFTextLine(const char* text, int64_t length, int64_t position,
                               double widthLimit, const PDFFontMetrics& metrics, double size);

// Writes one text object (BT ... ET). kPDFTextDidNotFit when lines remained
// below the bottom limit.
int layoutPDFText(PDFWriter* writer, const PDFTextRequest& request);

}  // namespace orv
