#pragma once

// The interface translation: the language table read from "transl.dt", the
// chosen language, and the lookup through which every text the user sees
// passes when it is shown.
//
// "transl.dt" is UTF-8 text (a byte-order mark is skipped; lines end with
// CR LF, LF or CR, and a final line break adds no line; lines are taken whole,
// blanks included). Line 0 holds the number of languages N; then come groups
// of N lines, one group per text, so that text K of language L is line
// K * N + L + 1. Text 0 of a language is its display name, text 1 its code,
// and from text 2 on come the interface texts. Language 0 holds the English
// texts exactly as the program shows them: they are the keys of the lookup.
//
// A literal shown to the user is passed as TranslateText(QStringLiteral(...))
// with the literal written inside, so that a test can check that every such
// literal is a key of the file.

#include "platform/value_store.h"

#include <QList>
#include <QString>
#include <QStringList>

// Code of the chosen language ("de"): the system's at start-up unless the
// value store holds a choice; replaced when the user picks a language.
extern QString CurrentLanguageCode;
// Position of the chosen language in the file, from 0; 0 or less means that
// nothing is translated.
extern int CurrentLanguageIndex;
// LanguageTexts[L][K] is text K of language L. All languages have the same
// number of texts; after a load that failed part-way there may be fewer
// languages than the file announced, or languages without texts, so a reader
// checks the sizes before it takes a text.
extern QList<QStringList> LanguageTexts;

// Where the chosen language is kept in the value store.
QString LanguageStoreKey();           // "\Software\Stashwell"
inline constexpr const char *LanguageValueName = "CurrentLanguage";

// Decides the language and loads the table, once at start-up, before any
// window exists. The code is SystemLanguageCode(SystemPrimaryLanguageId)
// unless Store holds a string value "CurrentLanguage" under LanguageStoreKey()
// (the key is not created here). Then the file is read and the index set to
// the language FileLanguageOfCode finds for the code. Nothing escapes: a
// missing, unreadable or malformed file leaves index 0 (English) and the
// table as far as it was filled, and the answer says what went wrong
// ("Cannot find translation file:" and the path when there is none); it is
// empty when the file was read. A code that names no language of a file
// that was read also gives index 0; LanguageNote, when given, then says so
// (it is empty otherwise).
QString LoadTranslation(platform::ValueStore &Store, int SystemPrimaryLanguageId,
                     const QString &TranslationFilePath, QString *LanguageNote = nullptr);

// The position in the file's codes of the language a code names, or -1:
// the first code equal to it without regard to letter case, else the first
// of the same language, the language being the part of a code before "_",
// "-", "." or "@" without regard to letter case, where "zh" is the file's
// "cn", "ja" its "jp" and "ko" its "kr". So "ja", "ja_JP.UTF-8" and "JP"
// find "jp"; "zh_TW" finds "cn"; "pt_BR" finds "pt" unless the file has
// "pt_BR" itself.
int FileLanguageOfCode(const QStringList &FileCodes, const QString &Code);

// Qt's own texts (the buttons of message boxes and input dialogs, the menus
// of edit fields) in the chosen language, from Qt's translations; English
// when Qt has none for it. LoadTranslation calls it; so does a change of
// CurrentLanguageIndex.
void FollowLanguageInQtTexts();

// The file's code of a primary language id (its low 8 bits are used): "ar",
// "cn", "cs", "de", "el", "es", "fr", "hu", "it", "jp", "kr", "nl", "pl", "pt",
// "tr"; "en" for any other. These are the file's codes, not ISO codes.
QString SystemLanguageCode(int PrimaryLanguageId);

// Text in the chosen language: the translation of the first key of language
// 0 equal to Text (letter case and blanks included); Text itself when nothing
// is translated, there is no such key, or its translation is empty.
QString TranslateText(const QString &Text);

// The lines of a UTF-8 text file as the program reads them: a byte-order mark
// left out; CR LF, LF and CR each end a line; a final line break adds none.
QStringList TextFileLines(const QByteArray &Bytes);

// A translated format filled in: each "%s" or "%d" takes the next of Args,
// in order; what an argument brings in is never read as a placeholder, and
// placeholders beyond the arguments stay as they are.
QString FillFormat(const QString &Format, const QStringList &Args);

// Stores CurrentLanguageCode as "CurrentLanguage" under LanguageStoreKey(),
// creating the key when missing. Nothing is raised; answers false when the
// store refused (its file is then as it was).
bool SaveCurrentLanguage(platform::ValueStore &Store);

// Where "transl.dt" is looked for, in order, for the executable's directory
// exeDir: beside the executable (the build tree, or an unpacked copy), then
// the installed data folder exeDir/../share/stashwell, found from the
// executable so that an installed tree works wherever it is moved.
QStringList TranslationFileCandidates(const QString &exeDir);

// The first of TranslationFileCandidates(exeDir) that is a file; the first
// candidate (beside the executable) when none is, so that the error names
// the usual place.
QString TranslationFileName(const QString &exeDir);
