#pragma once
// The fixture of the print, copy and export tests: the document fixture
// plus helpers that run the PDF and PostScript tools on what was written.

#include <QProcess>
#include <QStandardPaths>

#include "tests/gui/figures/document_fixture.h"

namespace figure_test {

class PrintCopyExport : public DocumentFixture {
protected:
    static bool haveTool(const char* name) {
        return !QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty();
    }
    // Runs a program; its exit code (-1 when it cannot run), its standard
    // output in *out.
    static int runTool(const QString& program, const QStringList& arguments, QByteArray* out = nullptr,
                       const QByteArray& input = QByteArray(), const QString& folder = QString()) {
        QProcess p;
        if (!folder.isEmpty()) p.setWorkingDirectory(folder);
        p.start(program, arguments);
        if (!p.waitForStarted(10000)) return -1;
        if (!input.isEmpty()) p.write(input);
        p.closeWriteChannel();
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        if (out != nullptr) *out = p.readAllStandardOutput();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    // The text pdftotext finds in a PDF file.
    static QByteArray pdfText(const QString& file) {
        QByteArray text;
        runTool(QStringLiteral("pdftotext"), {file, QStringLiteral("-")}, &text);
        return text;
    }
};

}  // namespace figure_test
