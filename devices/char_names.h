#pragma once
// Character-name notation: control characters written as names in angle brackets ("<STX>",
// "<CR>"), so that sequences such as the start and end characters of a block can be kept in a
// settings file and typed in a text box.
//
// The device records use the service's conversion: the whole text is upper-cased first (so
// "<cr>" is a carriage return and a typed "a" matches "A"), then each name in the table below is
// replaced by its byte everywhere in the text, one name after the other in table order; anything
// else, unknown names included, passes unchanged. The remaining characters are encoded in the
// system code page (foundation/code_page.h).
//
//   <NUL> 0  <SOH> 1  <STX> 2  <ETX> 3  <EOT> 4  <ENQ> 5  <ACK> 6  <BEL> 7  <BS> 8  <HT> 9
//   <LF> 10  <NL> 10  <VT> 11  <HM> 11  <FF> 12  <CL> 12  <CR> 13  <SO> 14  <SI> 15  <DLE> 16
//   <DC1> 17 <DC2> 18 <DC3> 19 <DC4> 20 <NAK> 21 <SYN> 22 <ETB> 23 <CAN> 24 <EM> 25 <SUB> 26
//   <ESC> 27 <FS> 28  <GS> 29  <RS> 30  <US> 31  <SP> 32
//
// The reverse, used for diagnostic capture files and traces, writes every byte 0..31 by its first
// name, 32 as "<SP>", and every byte 126..255 as "<", its decimal value and ">" ("<126>" for the
// tilde); the bytes 33..125 stay as they are.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace ov::devices {

// The service's conversion described above.
QByteArray CharNamesToBytes(const QString& text);

// The conversion for texts typed on a command line, where letter case matters (checksums of
// "abc"): names are recognised in any letter case, decimal names "<0>" to "<255>" as the reverse
// writes them give their byte, and every other character keeps its case. A diagnostic text made by
// BytesToCharNames converts back to the original bytes as long as those held no "<" of their own.
QByteArray CharNamesToBytesExact(const QString& text);

// The reverse conversion for diagnostic output.
QString BytesToCharNames(const QByteArray& bytes);

// "<NUL>" ... "<US>" and "<SP>", without the aliases: the entries of the character lists a device
// editor offers.
QStringList ControlCharacterNames();

} // namespace ov::devices
