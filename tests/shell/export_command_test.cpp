// "::export": its arguments, the choice of format, and what an export leaves
// behind: the device pair and the window's rectangle as they were, a file
// only when the export was complete, and nothing for an unknown instance.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "figures/device.h"
#include "ov/instance.h"
#include "ov/ov_errors.h"
#include "ov/ov_memory.h"
#include "render/output_sink.h"
#include "shell/export_command.h"
#include "shell/host/host.h"
#include "shell/ov_host.h"
#include "shell/session.h"
#include "tests/support/external_tool.h"

namespace {

constexpr int64_t kMiB = int64_t(1) << 20;

// For a refused row only text and status count: the loop moves on before it compares the remaining
// fields, so their zeros are placeholders.
struct ArgumentCase {
    const char* text;
    int status;
    const char* file;
    bool eps;
    double width, height, fontSize;
};

// Omitted numbers default to 400 by 300 with font size 9. Both ends of the ranges are accepted, 1
// to 18000 for a side and 1 to 1000 for the font, and values just outside are refused. A missing,
// empty or badly quoted name reports a bad file name, and faulty numbers report a bad size.
TEST(TerminalExport, ArgumentsSizesAndTheirLimits) {
    const int ok = orv::kExportArgumentsOk, size = orv::kExportBadSize, name = orv::kExportBadFileName;
    const ArgumentCase cases[] = {
        {"f.pdf", ok, "f.pdf", false, 400, 300, 9},
        {"f.eps", ok, "f.eps", true, 400, 300, 9},
        {"  f.pdf  ", ok, "f.pdf", false, 400, 300, 9},
        {"f.pdf 400 300 10", ok, "f.pdf", false, 400, 300, 10},
        {"f.pdf 1 1 1", ok, "f.pdf", false, 1, 1, 1},
        {"f.pdf 18000 18000 1000", ok, "f.pdf", false, 18000, 18000, 1000},
        {"f.pdf 200.5 100", ok, "f.pdf", false, 200.5, 100, 9},
        {"f.pdf\t640\t480", ok, "f.pdf", false, 640, 480, 9},
        {"\"my fig.eps\" 100 50", ok, "my fig.eps", true, 100, 50, 9},
        {"f.pdf 18001 300", size, "", false, 0, 0, 0},
        {"f.pdf 400 18001", size, "", false, 0, 0, 0},
        {"f.pdf 0 300", size, "", false, 0, 0, 0},
        {"f.pdf 400 0.5", size, "", false, 0, 0, 0},
        {"f.pdf -400 300", size, "", false, 0, 0, 0},
        {"f.pdf 400 300 1001", size, "", false, 0, 0, 0},
        {"f.pdf 400 300 0", size, "", false, 0, 0, 0},
        {"f.pdf 400", size, "", false, 0, 0, 0},            // W without H
        {"f.pdf 400 300 9 1", size, "", false, 0, 0, 0},    // one number too many
        {"f.pdf abc 300", size, "", false, 0, 0, 0},
        {"f.pdf 400 3OO", size, "", false, 0, 0, 0},
        {"f.pdf 0x190 300", size, "", false, 0, 0, 0},      // no hexadecimal
        {"f.pdf nan 300", size, "", false, 0, 0, 0},
        {"f.pdf inf 300", size, "", false, 0, 0, 0},
        {"f.pdf 1e999 300", size, "", false, 0, 0, 0},
        {"f.pdf . 300", size, "", false, 0, 0, 0},
        {"", name, "", false, 0, 0, 0},
        {"   ", name, "", false, 0, 0, 0},
        {"\"\" 400 300", name, "", false, 0, 0, 0},
        {"\"f.pdf 400 300", name, "", false, 0, 0, 0},      // the quote is never closed
        {"\"f\"x.pdf", name, "", false, 0, 0, 0},
    };
    for (const ArgumentCase& c : cases) {
        orv::ExportArguments a;
        // A marker value: a refused parse must leave the caller's file name as it was.
        a.file = "untouched";
        const int status = orv::parseExportArguments(c.text, &a);
        EXPECT_EQ(status, c.status) << "'" << c.text << "'";
        if (status != ok) {
            EXPECT_EQ(a.file, "untouched") << "'" << c.text << "'";
            continue;
        }
        EXPECT_EQ(a.file, c.file) << "'" << c.text << "'";
        EXPECT_EQ(a.eps, c.eps) << "'" << c.text << "'";
        EXPECT_EQ(a.width, c.width) << "'" << c.text << "'";
        EXPECT_EQ(a.height, c.height) << "'" << c.text << "'";
        EXPECT_EQ(a.fontSize, c.fontSize) << "'" << c.text << "'";
    }
}

// Only a final, lower-case ".eps" counts. "f.eps.pdf" ends otherwise, the dot in "dir.eps/f"
// belongs to the folder, and "feps" has no dot, while ".eps" alone is enough.
TEST(TerminalExport, OnlyTheExtensionEpsSelectsEPS) {
    const struct {
        const char* file;
        bool eps;
    } cases[] = {
        {"f.eps", true},      {"dir/f.eps", true},   {".eps", true},        {"a.b.eps", true},
        {"f.EPS", false},     {"f.Eps", false},      {"f.pdf", false},      {"f.epsf", false},
        {"f.eps.pdf", false}, {"eps", false},        {"f.", false},         {"dir.eps/f", false},
        {"f", false},         {"dir.eps/", false},   {"f.ps", false},       {"feps", false},
    };
    for (const auto& c : cases) EXPECT_EQ(orv::isEPSFileName(c.file), c.eps) << c.file;
}

// A sink that takes `limit` bytes, then fails.
struct LimitedSink {
    int64_t limit = 0;
    // Counts accepted bytes only; a refused write adds nothing here but does raise calls and
    // failures.
    int64_t taken = 0;
    int64_t calls = 0;
    int64_t failures = 0;
    std::string bytes;
};

// A write is taken whole or not at all. With limit 10 and 8 bytes taken, 2 more fit exactly, while
// 3 would make 11 and are refused without storing a part. The data argument carries the address of
// the LimitedSink.
bool limitedWrite(const char* b, int64_t n, intptr_t data) {
    LimitedSink* s = reinterpret_cast<LimitedSink*>(data);
    ++s->calls;
    if (s->taken + n > s->limit) {
        ++s->failures;
        return false;
    }
    s->bytes.append(b, size_t(n));
    s->taken += n;
    return true;
}

// Binary mode keeps CR and LF as they were written, which the line end test depends on. A file
// that cannot be opened gives an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives each test a host with the OV functions installed, a session on that host and a temporary
// folder of its own. Normal and error output share one memory stream, so run can return everything
// a line printed, in order.
class TerminalExportHost : public ::testing::Test {
protected:
    void SetUp() override {
        // The stream updates buffer_ and size_ only when it is flushed or closed, and may move the
        // buffer as it grows. They are therefore valid only right after a flush.
        output_ = open_memstream(&buffer_, &size_);
        ASSERT_NE(output_, nullptr);
        host_.out = output_;
        host_.err = output_;
        ASSERT_EQ(orv::createHost(&host_, 64 * kMiB, 512 * kMiB), 0);
        ASSERT_EQ(orv::installOVHost(&host_, 640, 480, false), 0);
        session_.host = &host_;
        // Must be a writable array, since mkdtemp replaces the six X characters in place.
        char folder[] = "/tmp/orv_export_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
    }
    // Also runs after a SetUp that stopped halfway, hence the checks. The host goes first because
    // it still holds the stream as out and err; the buffer is freed last because fclose may still
    // write to it.
    void TearDown() override {
        if (host_.ctx != nullptr) orv::destroyHost(&host_);
        if (output_ != nullptr) std::fclose(output_);
        std::free(buffer_);
        if (!folder_.empty()) {
            const std::string command = "rm -rf '" + folder_ + "'";
            EXPECT_EQ(std::system(command.c_str()), 0);
        }
    }
    // The output of a command or a host line.
    std::string run(const std::string& line) {
        // Brings size_ up to date, so that before marks the end of earlier output and the returned
        // slice holds this line's output alone.
        std::fflush(output_);
        const size_t before = size_;
        // Host lines such as "::export" are handled by the first call; a line it does not accept
        // is run as an ordinary command.
        if (!orv::runHostLine(&host_, line)) orv::runCommand(&session_, line);
        std::fflush(output_);
        return std::string(buffer_ + before, size_ - before);
    }
    // The folder's entries, sorted, one a line.
    std::string listFolder() {
        int status = 0;
        return test_support::runAndCapture("ls -A '" + folder_ + "'", &status);
    }

    orv::Host host_;
    orv::Session session_;
    std::FILE* output_ = nullptr;
    char* buffer_ = nullptr;
    size_t size_ = 0;
    std::string folder_;
};

TEST_F(TerminalExportHost, BetweenCommandsTheEmptyTableIsCurrent) {
    EXPECT_EQ(host_.memory->device, &orv::kEmptyDeviceOps);
    EXPECT_EQ(run("figure; plot(1:10); title('T');"), "");
    EXPECT_EQ(host_.memory->device, &orv::kEmptyDeviceOps);
    EXPECT_EQ(host_.memory->deviceContext, 0);
}

TEST_F(TerminalExportHost, AnExportPutsThePairTheRectangleAndThePixelsBack) {
    ASSERT_EQ(run("figure; plot(1:10,'h(f008)'); plot((1:10).^0.5,'h(00f8)'); title('T');"), "");
    // The id is kept instead of the pointer, and the instance is looked up again after each
    // export, so the checks do not rest on a pointer obtained earlier.
    const int64_t id = host_.memory->currentInstance;
    const orv::OVInstance* r = orv::findInstance(host_.memory, id);
    ASSERT_NE(r, nullptr);
    const double rect[4] = {r->rect[0], r->rect[1], r->rect[2], r->rect[3]};
    const std::string pixel = run("::pixel 0 3 4");
    // Without this check, two identical error messages would pass as an unchanged pixel further
    // down.
    ASSERT_EQ(pixel.compare(0, 6, "pixel "), 0) << pixel;
    for (const char* file : {"f.pdf", "f.eps"}) {
        const std::string path = folder_ + "/" + file;
        EXPECT_EQ(run("::export " + path + " 200 100"), "") << file;
        EXPECT_EQ(host_.memory->device, &orv::kEmptyDeviceOps) << file;
        EXPECT_EQ(host_.memory->deviceContext, 0) << file;
        r = orv::findInstance(host_.memory, id);
        ASSERT_NE(r, nullptr);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(r->rect[k], rect[k]) << file << " " << k;
        EXPECT_EQ(run("::pixel 0 3 4"), pixel) << file;
        EXPECT_FALSE(orv::takeSaveFailure());
    }
    const std::string pdf = readFile(folder_ + "/f.pdf");
    EXPECT_EQ(pdf.compare(0, 9, "%PDF-1.5\n"), 0);
    EXPECT_NE(pdf.find("/MediaBox [0 0 200 100]"), std::string::npos);
    EXPECT_EQ(pdf.compare(pdf.size() - 6, 6, "%%EOF\n"), 0);
    const std::string eps = readFile(folder_ + "/f.eps");
    EXPECT_EQ(eps.compare(0, 24, "%!PS-Adobe-3.0 EPSF-3.0\n"), 0);
    EXPECT_NE(eps.find("%%BoundingBox: 0 0 200 100 \n"), std::string::npos);
    EXPECT_EQ(eps.compare(eps.size() - 11, 11, "\nend\n%%EOF\n"), 0);
    // The exact listing also shows that no temporary file stays behind.
    EXPECT_EQ(listFolder(), "f.eps\nf.pdf\n");
}

// Mode 2 ends lines with CR LF and mode 0 with CR alone. Start and end of the file are both
// compared, because the header and the trailer could be written by different steps.
TEST_F(TerminalExportHost, EPSLineEndsFollowTheBlocksMode) {
    ASSERT_EQ(run("figure; plot(1:3);"), "");
    host_.memory->lineEnd = 2;
    EXPECT_EQ(run("::export " + folder_ + "/crlf.eps"), "");
    host_.memory->lineEnd = 0;
    EXPECT_EQ(run("::export " + folder_ + "/cr.eps"), "");
    host_.memory->lineEnd = 1;
    const std::string crlf = readFile(folder_ + "/crlf.eps");
    EXPECT_EQ(crlf.compare(0, 25, "%!PS-Adobe-3.0 EPSF-3.0\r\n"), 0);
    EXPECT_EQ(crlf.compare(crlf.size() - 14, 14, "\r\nend\r\n%%EOF\r\n"), 0);
    const std::string cr = readFile(folder_ + "/cr.eps");
    EXPECT_EQ(cr.compare(0, 24, "%!PS-Adobe-3.0 EPSF-3.0\r"), 0);
    // One LF anywhere would mean that some line ignored the mode.
    EXPECT_EQ(cr.find('\n'), std::string::npos);
}

// Refused arguments and an unknown instance print a message, create no file and do not count as a
// save failure. A path whose folder is missing does count, as the takeSaveFailure results before
// and after it show.
TEST_F(TerminalExportHost, RefusedArgumentsWriteNothing) {
    ASSERT_EQ(run("figure; plot(1:3);"), "");
    const std::string f = folder_ + "/f.pdf";
    EXPECT_EQ(run("::export " + f + " 18001 300"), "Bad size\n");
    EXPECT_EQ(run("::export " + f + " 0 300"), "Bad size\n");
    EXPECT_EQ(run("::export " + f + " 400 300 1001"), "Bad size\n");
    EXPECT_EQ(run("::export " + f + " wide 300"), "Bad size\n");
    EXPECT_EQ(run("::export"), "Bad file name\n");
    EXPECT_EQ(run("::export@7 " + f), "No instance\n");
    EXPECT_EQ(listFolder(), "");
    EXPECT_FALSE(orv::takeSaveFailure());
    EXPECT_EQ(run("::export " + folder_ + "/missing/f.pdf"), "Cannot write EPS file\n");
    EXPECT_TRUE(orv::takeSaveFailure());
    EXPECT_EQ(listFolder(), "");
    EXPECT_EQ(host_.memory->device, &orv::kEmptyDeviceOps);
}

// One export of the current instance onto a sink taking at most limit bytes.
orv::ExportOutcome exportOnto(orv::OVMemory** memory, bool eps, LimitedSink* s) {
    // The sink holds only the address of s, so s has to outlive it; here the caller owns s.
    orv::OutputSink sink(&limitedWrite, reinterpret_cast<intptr_t>(s));
    const int64_t id = (*memory)->currentInstance;
    orv::ExportOutcome outcome = eps ? orv::exportEPS(memory, id, 400, 300, 9, 1, &sink)
                                     : orv::exportPDF(memory, id, 400, 300, 9, &sink);
    EXPECT_EQ(sink.failed, s->failures > 0);
    if (!sink.failed) {
        EXPECT_EQ(sink.written, s->taken);
    }
    return outcome;
}

TEST_F(TerminalExportHost, ThePageIsMeasuredOnItsOwnDevice) {
    // The margins of the page come from the export device's text metrics,
    // whatever device measured the figure last: exports one after the other
    // (no redraw through the terminal's table between them; EPS lines are
    // 1.3 font sizes high, PDF lines 1.2) give the same files.
    ASSERT_EQ(run("figure; plot(1:10); title('T'); label('x', 'y');"), "");
    std::string files[4];
    // Even k exports PDF and odd k EPS, so the second PDF follows an EPS export with its different
    // line height. Margins left over from that export would make files 0 and 2 differ.
    for (int k = 0; k < 4; ++k) {
        LimitedSink s;
        s.limit = int64_t(1) << 40;
        const orv::ExportOutcome outcome = exportOnto(&host_.memory, k % 2 == 1, &s);
        EXPECT_TRUE(outcome.complete);
        files[k] = s.bytes;
    }
    // Rules out that the comparisons below succeed on empty or trivially short files.
    EXPECT_GT(files[0].size(), 1000u);
    EXPECT_EQ(files[0], files[2]);
    EXPECT_EQ(files[1], files[3]);
    // And the same again once the window was drawn through its own table.
    EXPECT_EQ(run("::export " + folder_ + "/after.pdf"), "");
    // The command without numbers uses 400 by 300 and font size 9, the same values exportOnto
    // passes, so the bytes can be compared directly.
    EXPECT_EQ(readFile(folder_ + "/after.pdf"), files[0]);
}

// A full export first gives the reference bytes and their size; then sinks with less room must
// yield an incomplete outcome, with start still 0 because the instance exists.
TEST_F(TerminalExportHost, AFailingSinkGivesAnIncompleteExportAndThePairBack) {
    ASSERT_EQ(run("figure; plot(1:10); title('T');"), "");
    for (bool eps : {false, true}) {
        // With room enough the export is complete.
        LimitedSink whole;
        whole.limit = int64_t(1) << 40;
        const orv::ExportOutcome full = exportOnto(&host_.memory, eps, &whole);
        EXPECT_EQ(full.start, 0);
        EXPECT_TRUE(full.complete);
        EXPECT_EQ(whole.failures, 0);
        const int64_t size = whole.taken;
        EXPECT_GT(size, 400);
        // From no room at all to one byte short. With size - 1 the failure may come as late as the
        // final write, which must still make the export incomplete.
        for (int64_t limit : {int64_t(0), int64_t(1), size / 2, size - 1}) {
            LimitedSink s;
            s.limit = limit;
            const orv::ExportOutcome outcome = exportOnto(&host_.memory, eps, &s);
            EXPECT_EQ(outcome.start, 0);
            EXPECT_FALSE(outcome.complete) << limit << (eps ? " eps" : " pdf");
            // The first failed write is the last call of the sink; what it
            // took is the start of the complete file.
            EXPECT_EQ(s.failures, 1) << limit;
            // Can be well below the limit, since a write that does not fit is refused whole.
            EXPECT_LE(s.taken, limit);
            EXPECT_EQ(s.bytes, whole.bytes.substr(0, s.bytes.size())) << limit;
            EXPECT_EQ(host_.memory->device, &orv::kEmptyDeviceOps);
            EXPECT_EQ(host_.memory->deviceContext, 0);
        }
    }
}

// The instance must be checked before the first output. Counting calls is stricter than counting
// bytes, as even an empty or refused write would show.
TEST_F(TerminalExportHost, AnUnknownInstanceWritesNothing) {
    ASSERT_EQ(run("figure; plot(1:3);"), "");
    for (bool eps : {false, true}) {
        LimitedSink s;
        s.limit = int64_t(1) << 30;
        orv::OutputSink sink(&limitedWrite, reinterpret_cast<intptr_t>(&s));
        const orv::ExportOutcome outcome = eps ? orv::exportEPS(&host_.memory, 42, 400, 300, 9, 1, &sink)
                                               : orv::exportPDF(&host_.memory, 42, 400, 300, 9, &sink);
        EXPECT_EQ(outcome.start, orv::kOvNonexistentInstance);
        EXPECT_FALSE(outcome.complete);
        EXPECT_EQ(s.calls, 0);
        EXPECT_EQ(host_.memory->device, &orv::kEmptyDeviceOps);
    }
}

TEST_F(TerminalExportHost, AFailedExportLeavesTheOldFileAlone) {
    ASSERT_EQ(run("figure; plot(1:3);"), "");
    const std::string path = folder_ + "/old.pdf";
    {
        // The enclosing block closes the stream, so the old contents are on disk before the export
        // starts.
        std::ofstream out(path, std::ios::binary);
        out << "old contents\n";
    }
    // A file in a folder that cannot be written.
    orv::ExportArguments a;
    ASSERT_EQ(orv::parseExportArguments(folder_ + "/nofolder/x.eps", &a), orv::kExportArgumentsOk);
    // Starts at -1 so that the 0 expected below must have been stored by the failing call itself.
    int redraw = -1;
    EXPECT_FALSE(orv::exportToFile(&host_.memory, host_.memory->currentInstance, a, 1, &redraw));
    EXPECT_EQ(redraw, 0);
    EXPECT_EQ(readFile(path), "old contents\n");
    EXPECT_EQ(listFolder(), "old.pdf\n");
    // A successful export replaces it.
    ASSERT_EQ(orv::parseExportArguments(path, &a), orv::kExportArgumentsOk);
    EXPECT_TRUE(orv::exportToFile(&host_.memory, host_.memory->currentInstance, a, 1, &redraw));
    // The file now begins with the PDF header in place of "old contents", and the listing after it
    // shows that the export replaced the file under the same name and left no second one.
    EXPECT_EQ(readFile(path).compare(0, 8, "%PDF-1.5"), 0);
    EXPECT_EQ(listFolder(), "old.pdf\n");
}

}  // namespace
