#pragma once
// The query configuration LKDataMonitor_QueryConfig and the rules of the "User Defined Query"
// window, without widgets.
//
// The file (zlib or plain, data monitor store format) has two sections with the same keys:
// UserDefined, written by the query editor and in force while its INUSE is "1", and Query, which an
// installation may supply and which the program never writes. Keys: INUSE, SELECTCLAUSE,
// FROMCLAUSE, WHERECLAUSE (line breaks stored as "<CRLF>"), PARAMETERNAME (the comparator's column
// in the result; the editor writes "Comparator"), PARAMETERDISPLAYNAME, PARAMETERTYPE ("Integer",
// "DateTime", "Double", "String") and SQL (the statement run).
//
// The editor builds "SELECT <select>, <field> as Comparator FROM <from> WHERE <where>" with every
// line break replaced by one blank, and refuses statements holding ALTER, CREATE, DELETE, DROP,
// INSERT or UPDATE followed by a blank. The engine adds its own check when it runs a statement:
// the statement must begin with SELECT and be one statement that only reads (SingleReadingSelect).

#include "data_monitor/dm_texts.h"

#include <QString>
#include <QStringList>

namespace ov::data_monitor {

// Letter case counts: "datetime" is not DateTime but Unknown, which binds no parameter and moves
// no mark.
enum class ComparatorType { Integer = 0, DateTime = 1, Double = 2, String = 3, Unknown = 4 };
ComparatorType ComparatorTypeOf(const QString& text);
// The type items of the editor, in order.
QStringList ComparatorTypeTexts();

struct TQueryConfiguration
{
    bool Exists = false;
    QString Section; // "UserDefined" or "Query"
    QString ParameterName;
    QString ParameterType;
    QString Sql;
    QString ParameterDisplayName;

    ComparatorType Type() const { return ComparatorTypeOf(ParameterType); }
};

// The section in force and its four keys; all empty when the file does not exist.
TQueryConfiguration LoadQueryConfiguration(const QString& path);

// The window "User Defined Query".
struct TQueryEditor
{
    bool InUse = true;
    QString Select;
    QString From;
    QString Where;
    QString Field;
    QString Type = QStringLiteral("Integer");

    // Reads section UserDefined (INUSE defaults to true here, the type to Integer; a stored type
    // selects the item equal to it without regard to letter case, else Integer).
    void Open(const QString& path);
    // The statement built from the clauses.
    QString Statement() const;
    // The message that refuses the input, or empty text when it can be saved.
    QString Check(const TextLookup& lookup = {}) const;
    // Writes section UserDefined; false when the file could not be written.
    bool Save(const QString& path) const;
};

// The first of ALTER, CREATE, DELETE, DROP, INSERT, UPDATE that the upper-cased statement holds
// followed by a blank; empty when none.
QString ForbiddenWord(const QString& statement);

// True when the statement, upper-cased and trimmed, begins with "SELECT", and it is a single
// statement that only reads: nothing but blanks and comments after a ";", and no SELECT ... INTO
// (which creates a table). Quoted text, quoted names and comments are skipped.
bool BeginsWithSelect(const QString& statement);
bool SingleReadingSelect(const QString& statement);

} // namespace ov::data_monitor
