#pragma once
// Helpers of the widgets tests: a temporary program folder (OVCTM_HOME) and writing files into it.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace ov::test {

class UiProgramFolder
{
public:
    UiProgramFolder() { qputenv("OVCTM_HOME", QFile::encodeName(dir_.path())); }
    ~UiProgramFolder() { qunsetenv("OVCTM_HOME"); }
    QString Path() const { return dir_.path(); }
    QString File(const QString& name) const { return dir_.filePath(name); }
    QString Write(const QString& name, const QByteArray& bytes) const
    {
        const QString path = File(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(bytes);
        return path;
    }

private:
    QTemporaryDir dir_;
};

} // namespace ov::test
