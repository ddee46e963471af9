#pragma once
// String helpers (SF_ prefix). Positions count UTF-16 characters.

#include <QChar>
#include <QString>
#include <QStringList>

// Blanks removed, then groups of three characters from the left joined by one blank.
QString SF_FormatID(const QString& Text);
QString SF_RemoveSpaces(const QString& Text);
// Every occurrence of OldText replaced (case ignored with IgnoreCase); an empty OldText
// leaves the text as it is.
QString SF_ReplaceText(const QString& Text, const QString& OldText, const QString& NewText,
                       bool IgnoreCase);
QString SF_RightStr(const QString& Text, int N);
// Only the characters "0" to "9", in order.
QString SF_DigitsOnly(const QString& Text);
// Clears List (only when Text is not empty) and adds the pieces between delimiters; empty
// pieces at the start and in the middle are kept, an empty last piece is not.
void SF_SplitToList(const QString& Text, const QString& Delimiter, QStringList& List);
// The piece with that 0-based index, -1 for the last; empty when there is none.
QString SF_GetToken(const QString& Text, const QString& Delimiter, int Index);
// Strict delimited text: pieces split only at Delimiter; a piece starting with a double
// quote runs to its closing quote, doubled quotes inside standing for one.
void SF_SetDelimitedText(const QString& Text, QStringList& List, QChar Delimiter);
// "\\?\" in front of a path ("\\?\UNC\" for a UNC path); unchanged when already there.
QString SF_AddLongPathPrefix(const QString& Path);
// Six two-digit hexadecimal groups separated by ":" or "-", nothing else.
bool SF_IsValidMACAddress(const QString& Text);
// The character-mixing transformation used when deriving the own ID.
QString SF_MixText(const QString& Text);
