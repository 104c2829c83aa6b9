/*
 * Translates remote (code, key) pairs into native keys and tracks which ones are held, so that
 * presses and releases balance. nativeKey tries the code table first, then letters and digits by
 * position under a shortcut modifier, then the key text. Keyboard stores the chosen key in m_held
 * at down, and up releases that stored key instead of translating again, so a changed modifier or
 * key text cannot turn the release into a different key. The methods only return actions, which
 * the caller has to carry out.
 */
#include "helper/keys.h"

#include "helper/key_identity.h"

#include <algorithm>
#include <array>
#include <utility>

namespace fv::input::keys {

namespace {

constexpr std::array<std::pair<std::string_view, NamedKey>, 46> kCodeTable = {{
    {"AltLeft", NamedKey::Alt},
    {"AltRight", NamedKey::Alt},
    {"Backspace", NamedKey::Backspace},
    {"CapsLock", NamedKey::CapsLock},
    {"ControlLeft", NamedKey::Control},
    {"ControlRight", NamedKey::Control},
    {"Delete", NamedKey::ForwardDelete},
    {"ArrowDown", NamedKey::DownArrow},
    {"End", NamedKey::End},
    {"Escape", NamedKey::Escape},
    {"F1", NamedKey::F1},
    {"F2", NamedKey::F2},
    {"F3", NamedKey::F3},
    {"F4", NamedKey::F4},
    {"F5", NamedKey::F5},
    {"F6", NamedKey::F6},
    {"F7", NamedKey::F7},
    {"F8", NamedKey::F8},
    {"F9", NamedKey::F9},
    {"F10", NamedKey::F10},
    {"F11", NamedKey::F11},
    {"F12", NamedKey::F12},
    {"F13", NamedKey::F13},
    {"F14", NamedKey::F14},
    {"F15", NamedKey::F15},
    {"F16", NamedKey::F16},
    {"F17", NamedKey::F17},
    {"F18", NamedKey::F18},
    {"F19", NamedKey::F19},
    {"F20", NamedKey::F20},
    {"Home", NamedKey::Home},
    {"ArrowLeft", NamedKey::LeftArrow},
    {"MetaLeft", NamedKey::Meta},
    {"MetaRight", NamedKey::Meta},
    {"OSLeft", NamedKey::Meta},
    {"OSRight", NamedKey::Meta},
    {"PageDown", NamedKey::PageDown},
    {"PageUp", NamedKey::PageUp},
    {"Enter", NamedKey::Return},
    {"NumpadEnter", NamedKey::Return},
    {"ArrowRight", NamedKey::RightArrow},
    {"ShiftLeft", NamedKey::Shift},
    {"ShiftRight", NamedKey::Shift},
    {"Space", NamedKey::Space},
    {"Tab", NamedKey::Tab},
    {"ArrowUp", NamedKey::UpArrow},
}};

// The single scalar value of text that holds exactly one, in UTF-8.
std::optional<char32_t> singleScalar(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    const auto b0 = static_cast<unsigned char>(text[0]);
    std::size_t length;
    char32_t cp;
    if (b0 < 0x80) {
        length = 1;
        cp = b0;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        cp = b0 & 0x07;
    } else {
        // Continuation bytes, the overlong leads 0xC0 and 0xC1, and bytes above 0xF4 cannot start
        // a character.
        return std::nullopt;
    }
    if (text.size() != length)
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80)
            return std::nullopt;
        // Each continuation byte adds six bits: 0xC3 0xA9 starts as 0x03 and becomes (0x03 << 6) |
        // 0x29 = 0xE9.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and values beyond Unicode pass the lead byte test and are
    // caught only here.
    if ((length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)))
        || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return std::nullopt;
    return cp;
}

std::optional<NativeKey> character(std::optional<char32_t> ch)
{
    if (!ch)
        return std::nullopt;
    return NativeKey(*ch);
}

std::optional<NativeKey> tableOrCharacter(std::string_view key, std::optional<char32_t> ch)
{
    // Key texts such as "Enter" or "ArrowUp" are spelled like codes, so an event without a usable
    // code can still find its named key.
    if (auto named = namedKeyForCode(key))
        return NativeKey(*named);
    return character(ch);
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

std::optional<NamedKey> namedKeyForCode(std::string_view code)
{
    for (const auto& [name, key] : kCodeTable)
        if (name == code)
            return key;
    return std::nullopt;
}

std::optional<NativeKey> nativeKey(std::string_view code, std::string_view key, bool modifierHeld)
{
    if (auto named = namedKeyForCode(code))
        return NativeKey(*named);

    std::optional<char32_t> ch = singleScalar(key);
    // Control characters count as no character, so they are not typed as text.
    if (ch && (*ch < 0x20 || (*ch >= 0x7F && *ch <= 0x9F)))
        ch.reset();

    // For shortcuts the code stands in when the key text gives no printable ASCII character:
    // "KeyC" with a Cyrillic letter gives 'c'. A printable one wins over the position, so "KeyQ"
    // with "a" stays 'a'.
    if (modifierHeld && code.size() >= 3 && (!ch || *ch == U' ' || *ch < 0x21 || *ch > 0x7E)) {
        if (code.size() == 4 && startsWith(code, "Key") && code[3] >= 'A' && code[3] <= 'Z')
            return NativeKey(static_cast<char32_t>(code[3] - 'A' + 'a'));
        if (code.size() == 6 && startsWith(code, "Digit") && code[5] >= '0' && code[5] <= '9')
            return NativeKey(static_cast<char32_t>(code[5]));
    }

    // The size is in bytes, so a two-byte character such as U+00E9 arrives at case 2, misses the
    // table and is typed as a character.
    switch (key.size()) {
    case 0:
    case 1:
        return character(ch);
    case 2:
        if (key == "OS")
            return NativeKey(NamedKey::Meta);
        return tableOrCharacter(key, ch);
    case 3:
        if (key == "Alt")
            return NativeKey(NamedKey::Alt);
        break;
    case 4:
        if (key == "Meta")
            return NativeKey(NamedKey::Meta);
        break;
    case 5:
        if (key == "Shift")
            return NativeKey(NamedKey::Shift);
        if (key == "Super")
            return NativeKey(NamedKey::Meta);
        break;
    case 7:
        if (key == "Control")
            return NativeKey(NamedKey::Control);
        break;
    default:
        break;
    }
    if (startsWith(key, "Key") || (key.size() >= 5 && startsWith(key, "Digit")))
        return character(ch);
    return tableOrCharacter(key, ch);
}

bool Keyboard::holds(const NativeKey& key) const
{
    // Several entries can share one native key, as ShiftLeft and ShiftRight both map to Shift; the
    // release logic depends on this test.
    return std::any_of(m_held.begin(), m_held.end(), [&key](const Held& h) { return h.native == key; });
}

std::optional<std::vector<Action>> Keyboard::down(std::string_view code, std::string_view key)
{
    const std::string id = identity(code, key);
    // Replaced before any return, so previous names the code of the down call just before this
    // one, even if that was a repeat or was refused.
    const std::optional<std::string> previous = std::exchange(m_lastCode, std::string(code));

    // A repeated down presses the stored key again without a second entry, so one up still ends
    // it. An entry without a native key repeats as an empty list, which is not a refusal.
    for (const Held& h : m_held)
        if (h.identity == id) {
            if (!h.native)
                return std::vector<Action>{};
            return std::vector<Action>{{true, *h.native}};
        }

    if (key == "AltGraph") {
        std::vector<Action> actions;
        // Windows reports AltGr as ControlLeft followed by AltGraph. That Control is taken back,
        // or the character typed next would become a shortcut. A ControlLeft with another down in
        // between is left alone.
        if (previous == "ControlLeft") {
            const auto control = std::find_if(m_held.begin(), m_held.end(),
                                              [](const Held& h) { return h.code == "ControlLeft" && h.native; });
            if (control != m_held.end()) {
                const NativeKey released = *control->native;
                // The entry stays but loses its key, so its later up sends no second release.
                // Clearing it before holds() makes that test see only other keys, such as
                // ControlRight, that still need Control down.
                control->native.reset();
                if (!holds(released))
                    actions.push_back({false, released});
            }
        }
        // Even with no room for AltGraph, the Control release must reach the caller, since the
        // entry has already forgotten its key.
        if (m_held.size() >= kMaxHeld)
            return actions;
        m_held.push_back({id, std::string(code), std::nullopt});
        return actions;
    }

    // Shift is left out: the key text already carries its effect, and it alone does not make a
    // shortcut.
    const bool modifierHeld = std::any_of(m_held.begin(), m_held.end(), [](const Held& h) {
        return h.native == NativeKey(NamedKey::Alt) || h.native == NativeKey(NamedKey::Control)
            || h.native == NativeKey(NamedKey::Meta);
    });
    const std::optional<NativeKey> native = nativeKey(code, key, modifierHeld);
    if (!native || m_held.size() >= kMaxHeld)
        return std::nullopt;
    m_held.push_back({id, std::string(code), native});
    return std::vector<Action>{{true, *native}};
}

std::vector<Action> Keyboard::up(std::string_view code, std::string_view key)
{
    const std::string id = identity(code, key);
    std::vector<Held> collected;
    const auto same = std::find_if(m_held.begin(), m_held.end(), [&id](const Held& h) { return h.identity == id; });
    if (same != m_held.end()) {
        collected.push_back(std::move(*same));
        m_held.erase(same);
    } else if (code.empty() || code == "Unidentified") {
        // Without a usable code the identity includes the key text, which can change while the key
        // is down: pressed as "A", released as "a". All entries with this same code are then let
        // go, so that none stays stuck.
        for (auto it = m_held.begin(); it != m_held.end();) {
            if (it->code == code) {
                collected.push_back(std::move(*it));
                it = m_held.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::vector<Action> actions;
    for (const Held& h : collected) {
        // The collected entries have already left m_held, so holds() sees only the remaining ones.
        // With both Shift keys down, the first up sends nothing and the second releases Shift.
        if (!h.native || holds(*h.native))
            continue;
        const Action release{false, *h.native};
        if (std::find(actions.begin(), actions.end(), release) == actions.end())
            actions.push_back(release);
    }
    return actions;
}

std::vector<Action> Keyboard::releaseAll()
{
    // Forgetting the code keeps a ControlLeft from before the reset from pairing with a later
    // AltGraph.
    m_lastCode.reset();
    std::vector<Action> actions;
    for (const Held& h : m_held) {
        if (!h.native)
            continue;
        const Action release{false, *h.native};
        // Entries that share a native key give one release between them.
        if (std::find(actions.begin(), actions.end(), release) == actions.end())
            actions.push_back(release);
    }
    m_held.clear();
    return actions;
}

} // namespace fv::input::keys
