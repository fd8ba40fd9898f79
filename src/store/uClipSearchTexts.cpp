// The texts of a clip as the filter searches them, upper-cased in the
// locale's way.

#include "uClipSearch.h"
#include "uUtils.h"

#include <QLocale>

#include <array>

namespace {

// The four texts the filter searches, before upper-casing.
std::array<QString, 4> SearchedTexts(const QString &Title, const QString &Text, const QString &Html,
                                     const QString &Rtf, const QString &Files, const QString &HotkeyText)
{
    return {Title + QLatin1Char(' ') + Text, Html, Rtf, Files + QLatin1Char(' ') + HotkeyText};
}

} // namespace

TClipSearchTexts ClipSearchTexts(const QLocale &Locale, const QString &Title, const QString &Text, const QString &Html,
                                 const QString &Rtf, const QString &Files, const QString &HotkeyText)
{
    const auto t = SearchedTexts(Title, Text, Html, Rtf, Files, HotkeyText);
    return {LocaleUpper(Locale, t[0]), LocaleUpper(Locale, t[1]), LocaleUpper(Locale, t[2]), LocaleUpper(Locale, t[3])};
}

bool ClipSearchTextsContain(const QLocale &Locale, const QString &Title, const QString &Text, const QString &Html,
                            const QString &Rtf, const QString &Files, const QString &HotkeyText,
                            const QString &UpperFilter)
{
    // Upper-cased one at a time, as far as needed: most clips that match
    // match by their text, and their markup is not upper-cased then.
    if (UpperFilter.isEmpty())
        return true;
    for (const QString &t : SearchedTexts(Title, Text, Html, Rtf, Files, HotkeyText))
        if (LocaleUpper(Locale, t).contains(UpperFilter))
            return true;
    return false;
}

bool ClipSearchTextsContain(const TClipSearchTexts &Texts, const QString &UpperFilter)
{
    return UpperFilter.isEmpty() || Texts.TitleAndText.contains(UpperFilter) || Texts.Html.contains(UpperFilter)
        || Texts.Rtf.contains(UpperFilter) || Texts.FilesAndHotkey.contains(UpperFilter);
}
