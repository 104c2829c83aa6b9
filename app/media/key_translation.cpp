/*
 * Turns one local key event into zero to three remote ones. translate() handles releases first,
 * then dead keys, then the key that follows a pending mark. Two records tie a release to its
 * press: swallowed keys, whose release sends nothing, and composed keys, whose stored event is
 * sent again as key_up. The pending mark lives across calls until a later key resolves it or
 * reset() clears it.
 */
#include "media/key_translation.h"

#include "media/key_codes.h"

namespace fv {

namespace {

// The key's code name, or its X keycode for a key without one. Never leaves the translator.
QString keyIdentity(const LocalKeyEvent& event)
{
    if (auto code = physicalKeyCode(event.keycode))
        return *code;
    return QStringLiteral("x11:%1").arg(event.keycode);
}

InputEvent keyEvent(const char* kind, const QString& code, const QString& key)
{
    return InputEvent{{"kind", kind}, {"code", code.toStdString()}, {"key", key.toStdString()}};
}

// A whole press and release at once, for text sent apart from its physical key; empty text sends
// nothing.
std::vector<InputEvent> tap(const QString& text)
{
    if (text.isEmpty())
        return {};
    return {keyEvent("key_down", QStringLiteral("Unidentified"), text),
            keyEvent("key_up", QStringLiteral("Unidentified"), text)};
}

std::vector<InputEvent> only(const std::optional<InputEvent>& event)
{
    if (!event)
        return {};
    return {*event};
}

} // namespace

bool numLockOn(const LocalKeyEvent& event)
{
    return (event.nativeModifiers & numLockModifierMask) != 0;
}

std::optional<InputEvent> keyInputEvent(const LocalKeyEvent& event)
{
    if (event.autoRepeat)
        return std::nullopt;
    auto code = physicalKeyCode(event.keycode);
    if (!code)
        return std::nullopt;
    return keyEvent(event.down ? "key_down" : "key_up", *code,
                    keyValueFor(code, event.text, event.keysym, event.label, numLockOn(event)));
}

std::vector<InputEvent> RemoteKeyTranslator::translate(const LocalKeyEvent& event)
{
    if (event.autoRepeat)
        return {};
    const QString identity = keyIdentity(event);
    const auto base = keyInputEvent(event);

    if (!event.down) {
        if (m_swallowed.remove(identity))
            return {};
        auto composed = m_composed.find(identity);
        if (composed != m_composed.end()) {
            // Copied before the erase invalidates the iterator. The release itself would carry the
            // plain letter, so the stored key is what makes "é" down end with "é" up.
            InputEvent up = *composed;
            m_composed.erase(composed);
            up["kind"] = "key_up";
            return {up};
        }
        return only(base);
    }

    if (auto mark = deadKeyMark(event.keysym, event.text)) {
        // This press sends nothing or a complete tap, so its release must not send a second
        // key_up.
        m_swallowed.insert(identity);
        if (!m_pendingMark) {
            m_pendingMark = mark;
            return {};
        }
        if (*m_pendingMark == *mark) {
            m_pendingMark.reset();
            return tap(doubledForm(*mark));
        }
        // Another mark: the old one goes out by itself and the new one waits. Acute then
        // circumflex sends an apostrophe.
        const char32_t old = *m_pendingMark;
        m_pendingMark = mark;
        return tap(spacingForm(old));
    }

    if (!m_pendingMark)
        return only(base);

    const auto code = physicalKeyCode(event.keycode);
    if (code && isModifierCode(*code))
        return only(base); // the mark stays pending
    const char32_t mark = *m_pendingMark;
    m_pendingMark.reset();
    if (!isSingleCharacter(event.text))
        return only(base); // the mark is dropped
    if (event.text == QLatin1String(" ")) {
        m_swallowed.insert(identity);
        return tap(spacingForm(mark));
    }
    if (auto composed = composeAccent(mark, event.text)) {
        if (code) {
            InputEvent down = keyEvent("key_down", *code, *composed);
            m_composed.insert(identity, down);
            return {down};
        }
        // keyInputEvent gives no release for a key without a code, hence the complete tap.
        m_swallowed.insert(identity);
        return tap(*composed);
    }
    // The letter cannot take the mark: acute then "b" sends an apostrophe tap, then "b" down,
    // whose release later passes as usual.
    auto events = tap(spacingForm(mark));
    if (base)
        events.push_back(*base);
    return events;
}

void RemoteKeyTranslator::reset()
{
    m_pendingMark.reset();
    m_composed.clear();
    m_swallowed.clear();
}

} // namespace fv
