#pragma once
// Translated user texts. English texts are written directly in the code; a small set of them
// (menus, home, connecting, requests, the session toolbar, settings and common messages) also
// has a Hindi text. Every such text goes through `trText`, which picks the current language and
// fills `{word}` placeholders.
//
// The lookup is deliberately not called `tr`: inside any QObject an unqualified `tr(...)`
// would silently resolve to QObject::tr and never translate.
#include <QString>
#include <QVariantMap>
#include <utility>
#include <vector>

namespace fv {

// The languages offered, in menu order: code and the language's own name.
const std::vector<std::pair<QString, QString>>& languageTable();
// Whether `code` is a key of the languages table.
bool isLanguageCode(const QString& code);

// Sets the current language; an unknown code gives English ("en").
void setAppLanguage(const QString& code);
// The current language code, "en" until set.
QString appLanguage();

// The translation step alone: the Hindi text of `text` when `language` is "hi" and the table
// has a non-empty entry for exactly that text, otherwise `text` unchanged.
QString lookup(const QString& language, const QString& text);

// `text` in the current language, with every `{word}` placeholder whose word is a key of
// `values` replaced by the value's text form. Placeholders without a value stay as written.
QString trText(const QString& text, const QVariantMap& values = {});

// Fills `{word}` placeholders of an already translated text (the second half of `trText`).
QString fillPlaceholders(const QString& text, const QVariantMap& values);

// The Hindi table: English key and Hindi text, in table order.
const std::vector<std::pair<QString, QString>>& hindiTable();

} // namespace fv
