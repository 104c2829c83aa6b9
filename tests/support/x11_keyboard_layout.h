/*
 * Reads the current settings from setxkbmap, keeps them as arguments for a later call and then
 * switches the layout; the destructor makes that later call. A failed query or switch raises no
 * error, so ok() has to be checked before relying on the layout. Nested objects must end in
 * reverse order, or the display is left with a test's layout.
 */
#pragma once
// Sets the keyboard layout of the display of the tests with setxkbmap for as long as it lives,
// then puts back the one before.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace fvtest {

class X11KeyboardLayout {
public:
    explicit X11KeyboardLayout(const std::string& layout)
    {
        std::string query;
        if (FILE* out = popen("setxkbmap -query 2>/dev/null", "r")) {
            std::array<char, 256> chunk{};
            while (fgets(chunk.data(), int(chunk.size()), out))
                query += chunk.data();
            pclose(out);
        }
        std::istringstream lines(query);
        std::string line;
        while (std::getline(lines, line)) {
            const auto colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            const std::string name = line.substr(0, colon);
            const std::string value = line.substr(line.find_first_not_of(' ', colon + 1));
            // A line "layout:     us" is kept as " -layout 'us'", ready to be appended to the
            // command.
            if (name == "rules" || name == "model" || name == "layout" || name == "variant")
                m_previous += " -" + name + " '" + value + "'";
            else if (name == "options")
                m_previous += " -option '" + value + "'";
        }
        // With nothing saved the layout is left alone, since it could not be put back. The empty
        // variant keeps the old layout's variant from being combined with the new layout.
        m_ok = !m_previous.empty() && run(" -layout '" + layout + "' -variant ''");
    }
    ~X11KeyboardLayout()
    {
        // setxkbmap adds options to those in force, so the empty one clears them first. The empty
        // variant covers the case where no variant was saved.
        if (!m_previous.empty())
            run(" -variant '' -option ''" + m_previous);
    }
    X11KeyboardLayout(const X11KeyboardLayout&) = delete;
    X11KeyboardLayout& operator=(const X11KeyboardLayout&) = delete;

    bool ok() const { return m_ok; }

private:
    static bool run(const std::string& arguments) { return std::system(("setxkbmap" + arguments).c_str()) == 0; }

    std::string m_previous;
    bool m_ok = false;
};

} // namespace fvtest
