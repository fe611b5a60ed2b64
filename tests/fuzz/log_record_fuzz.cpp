// The log record encoder: any text becomes one quoted Windows-1252 record,
// one byte per character, whole, with the line end last.

#include "FuzzScratch.h"
#include "files/Folders.h"

#include <QFile>

using namespace riapertura;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::scratchPrefix();
    const QString text = fuzz::text(data, size);
    const QByteArray bytes = fs::toWindows1252(text);
    if (bytes.size() > text.size())
        fuzz::violated("more bytes than characters");
    const QString path = QStringLiteral("C:\\fuzz\\log.txt");
    QFile::remove(fuzz::scratchPrefix() + QStringLiteral("/c/fuzz/log.txt"));
    {
        auto log = fs::LogFile::openAppend(path);
        log->writeRecord(text);
    }
    QFile file(fuzz::scratchPrefix() + QStringLiteral("/c/fuzz/log.txt"));
    if (!file.open(QIODevice::ReadOnly))
        fuzz::violated("the record was not written");
    const QByteArray record = file.readAll();
    if (!record.startsWith('"') || !record.endsWith("\"\r\n") || record.size() != bytes.size() + 4)
        fuzz::violated("the record is not the quoted text and a line end");
    return 0;
}
