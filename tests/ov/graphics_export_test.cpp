// Starting and ending an EPS or PDF export of an instance: the device pair
// and the instance rectangle are kept, the export device is installed, the
// instance is laid out on the page, and everything is put back afterwards.

#include <string>

#include "layout_fixture.h"
#include "ov/graphics_export.h"
#include "ov/ov_errors.h"

namespace {

using ov_test::OVLayoutTest;

// Collects exported bytes in memory. The sink carries only a function pointer and an integer, so
// the object's own address travels in data and write casts it back.
struct Capture {
    std::string bytes;
    orv::OutputSink sink{&write, 0};
    Capture() { sink.data = reinterpret_cast<intptr_t>(this); }
    // A copy would take over a sink whose data still points at the original, so its output would
    // land in the wrong string.
    Capture(const Capture&) = delete;
    static bool write(const char* b, int64_t n, intptr_t data) {
        // The length is passed explicitly, so zero bytes in the output are kept. Returning true
        // reports success to the exporter.
        reinterpret_cast<Capture*>(data)->bytes.append(b, size_t(n));
        return true;
    }
};

TEST_F(OVLayoutTest, PdfExportInstallsItsDeviceAndRestoresThePair) {
    const orv::DeviceOps* before = memory->device;
    const intptr_t beforeContext = memory->deviceContext;
    Capture c;
    // The export becomes the device context, so it has to stay alive until restoreAfterExport puts
    // the old context back.
    orv::PDFExport e;
    ASSERT_EQ(orv::beginPDFExport(&memory, id, &e, 400, 300, 10, &c.sink), 0);
    EXPECT_EQ(e.savedOps, before);
    EXPECT_EQ(e.savedContext, beforeContext);
    // A rectangle is stored as x0, x1, y0, y1. The instance had y running from 0 to 600, while the
    // page below runs from 300 to 0.
    EXPECT_EQ(e.savedRect[0], 0);
    EXPECT_EQ(e.savedRect[1], 800);
    EXPECT_EQ(e.savedRect[2], 0);
    EXPECT_EQ(e.savedRect[3], 600);
    EXPECT_EQ(memory->device, &orv::kPDFDeviceOps);
    EXPECT_EQ(memory->deviceContext, reinterpret_cast<intptr_t>(&e));
    EXPECT_EQ(e.fontSize, 10);
    // Laid out on the page, y up: (0, width, height, 0).
    EXPECT_EQ(inst()->rect[0], 0);
    EXPECT_EQ(inst()->rect[1], 400);
    EXPECT_EQ(inst()->rect[2], 300);
    EXPECT_EQ(inst()->rect[3], 0);

    orv::drawInstance(&memory, id, false);  // an empty figure draws into the page
    // The page is closed first, then the creator is set, and finishing comes last. The saved
    // device pair and rectangle are read from e afterwards, so e is still needed then.
    EXPECT_EQ(orv::endPDFPage(&e.writer), 0);
    EXPECT_EQ(orv::setPDFCreator(&e.writer), 0);
    EXPECT_EQ(orv::finishPDFDocument(&e.writer), 0);
    orv::restoreAfterExport(&memory, id, e.savedOps, e.savedContext, e.savedRect);
    EXPECT_EQ(memory->device, before);
    EXPECT_EQ(memory->deviceContext, beforeContext);
    EXPECT_EQ(inst()->rect[1], 800);
    EXPECT_EQ(inst()->rect[3], 600);
    EXPECT_EQ(c.bytes.substr(0, 9), "%PDF-1.5\n");
    EXPECT_NE(c.bytes.find("/MediaBox [0 0 400 300]"), std::string::npos);
    EXPECT_NE(c.bytes.find("/Creator (Orvaline 6.5)"), std::string::npos);
    EXPECT_FALSE(c.sink.failed);
}

TEST_F(OVLayoutTest, EpsExportInstallsItsDeviceAndRestoresThePair) {
    const orv::DeviceOps* before = memory->device;
    Capture c;
    // Here the writer itself is the device context and also holds the saved pair and rectangle;
    // for PDF they sit in the PDFExport around the writer.
    orv::EPSWriter w;
    // The 2 selects CR LF line ends. A font size of -1 gives the default, seen below as "findfont
    // 9 scalefont".
    ASSERT_EQ(orv::beginEPSExport(&memory, id, &w, 500, 200, 2, -1, &c.sink), 0);
    EXPECT_EQ(memory->device, &orv::kEPSDeviceOps);
    EXPECT_EQ(memory->deviceContext, reinterpret_cast<intptr_t>(&w));
    EXPECT_EQ(w.savedOps, before);
    EXPECT_EQ(inst()->rect[1], 500);
    EXPECT_EQ(inst()->rect[2], 200);
    orv::drawInstance(&memory, id, false);
    orv::endEPSExport(&w);
    // Ending the export does not stand in for this call, which takes the saved values from the
    // writer and puts back the device and the 800-pixel width.
    orv::restoreAfterExport(&memory, id, w.savedOps, w.savedContext, w.savedRect);
    EXPECT_EQ(memory->device, before);
    EXPECT_EQ(inst()->rect[1], 800);
    EXPECT_EQ(c.bytes.substr(0, 25), "%!PS-Adobe-3.0 EPSF-3.0\r\n");  // mode 2: CR LF
    EXPECT_NE(c.bytes.find("%%BoundingBox: 0 0 500 200 \r\n"), std::string::npos);
    EXPECT_NE(c.bytes.find("/Times-Roman-Latin1 findfont 9 scalefont"), std::string::npos);
    // The tail is 14 bytes: three CR LF pairs make 6, "end" 3 and "%%EOF" 5.
    EXPECT_EQ(c.bytes.substr(c.bytes.size() - 14), "\r\nend\r\n%%EOF\r\n");
}

TEST_F(OVLayoutTest, ExportOfAMissingInstanceChangesNothing) {
    const orv::DeviceOps* before = memory->device;
    Capture c;
    orv::PDFExport e;
    orv::EPSWriter w;
    // Both calls share one sink, so the empty string at the end shows that neither wrote a header
    // before reporting the error. As nothing was installed, no restore follows.
    EXPECT_EQ(orv::beginPDFExport(&memory, id + 100, &e, 400, 300, 9, &c.sink),
              orv::kOvNonexistentInstance);
    EXPECT_EQ(orv::beginEPSExport(&memory, id + 100, &w, 400, 300, 1, 9, &c.sink),
              orv::kOvNonexistentInstance);
    EXPECT_EQ(memory->device, before);
    EXPECT_EQ(inst()->rect[1], 800);
    EXPECT_TRUE(c.bytes.empty());
}

}  // namespace
