// A stand-in stage program for the run engine's tests. It reads the run document like a real
// Grabber or Formatter (one argument) and does what OV_STAGE_HELPER says:
//   record       appends "argument count|argument|working folder|zlib or xml" to helper_record.txt
//                in the document's folder
//   leave-stop   writes a log line and creates the stop file (a Grabber that ends the run)
//   wait-stop    waits until the stop file appears (at most 60 s)
//   ignore-stop  sleeps 60 s whatever happens
//   log          appends the file that OV_STAGE_LOG names to the run log
// Every mode first writes its process id to helper.pid in the document's folder.

#include "foundation/zlib_container.h"
#include "tools/sample_transformer/sample_run.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <unistd.h>

namespace st = ov::sample_transformer;

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const QString path = QString::fromLocal8Bit(argv[1]);
    ov::transformer::TXMLManager manager(path);
    const auto document = st::ReadRunDocument(manager);
    if (!document)
        return 2;
    const QString mode = qEnvironmentVariable("OV_STAGE_HELPER");

    QFile pid(document->DocumentFolder + QStringLiteral("helper.pid"));
    if (pid.open(QIODevice::WriteOnly | QIODevice::Truncate))
        pid.write(QByteArray::number(qint64(::getpid())));
    pid.close();

    if (mode == QLatin1String("record")) {
        QFile in(path);
        in.open(QIODevice::ReadOnly);
        const bool zlib = ov::foundation::HasZlibHeader(in.peek(2));
        QFile record(document->DocumentFolder + QStringLiteral("helper_record.txt"));
        record.open(QIODevice::WriteOnly | QIODevice::Append);
        record.write(QString(QString::number(argc - 1) + QLatin1Char('|') + path + QLatin1Char('|') +
                             QDir::currentPath() + QLatin1Char('|') +
                             (zlib ? QStringLiteral("zlib") : QStringLiteral("xml")) + QLatin1Char('\n'))
                         .toUtf8());
        return 0;
    }
    if (mode == QLatin1String("leave-stop")) {
        st::TRunLog(document->LogPath).Line("MM;", QStringLiteral("the Grabber ends the run"));
        QFile stop(document->StopPath);
        stop.open(QIODevice::WriteOnly);
        return 0;
    }
    if (mode == QLatin1String("wait-stop")) {
        for (int i = 0; i < 600 && !QFileInfo::exists(document->StopPath); ++i)
            QThread::msleep(100);
        return 0;
    }
    if (mode == QLatin1String("log")) {
        QFile source(qEnvironmentVariable("OV_STAGE_LOG"));
        QFile log(document->LogPath);
        if (!source.open(QIODevice::ReadOnly) || !log.open(QIODevice::WriteOnly | QIODevice::Append))
            return 4;
        log.write(source.readAll());
        return 0;
    }
    if (mode == QLatin1String("ignore-stop")) {
        QThread::sleep(60);
        return 0;
    }
    return 3;
}
