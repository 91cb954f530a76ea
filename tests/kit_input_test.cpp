// The C++ kit's input: the caller's control codes and escape sequences and
// the sysop's scan codes as named keys, the line editor, yes/no, hotkeys
// and time-outs on the session's driven clock.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tessavane/door.hpp"
#include "tessavane/testing.hpp"

namespace {

using namespace std::chrono_literals;
using tessavane::Door;
using tessavane::Key;
using tessavane::KeyName;
using tessavane::testing::Session;

// The keys a door reads until the caller is gone.
std::vector<Key> keys_read(Session& session) {
    std::vector<Key> keys;
    session.run([&keys](Door& door) {
        for (;;) keys.push_back(*door.key());
        return 0;
    });
    return keys;
}

TEST(Keys, TheCallersBytesAsKeys) {
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::pair<KeyName, char>> keys;
    };
    const std::vector<Case> cases = {
        {"letters", "aZ", {{KeyName::character, 'a'}, {KeyName::character, 'Z'}}},
        {"enter_forms", std::string("1\r2\r\n3\r\0" "4\n", 10),
         {{KeyName::character, '1'}, {KeyName::enter, 0}, {KeyName::character, '2'}, {KeyName::enter, 0},
          {KeyName::character, '3'}, {KeyName::enter, 0}, {KeyName::character, '4'}, {KeyName::enter, 0}}},
        {"two_enters", "\r\r", {{KeyName::enter, 0}, {KeyName::enter, 0}}},
        {"backspace_delete_tab", "\b\x7F\t", {{KeyName::backspace, 0}, {KeyName::backspace, 0}, {KeyName::tab, 0}}},
        {"arrows", "\x1B[A\x1B[B\x1B[C\x1B[D", {{KeyName::up, 0}, {KeyName::down, 0}, {KeyName::right, 0}, {KeyName::left, 0}}},
        {"application_arrows_and_f1", "\x1BOA\x1BOP", {{KeyName::up, 0}, {KeyName::f1, 0}}},
        {"vt_keys", "\x1B[1~\x1B[4~\x1B[3~\x1B[5~\x1B[6~\x1B[2~\x1B[H\x1B[F",
         {{KeyName::home, 0}, {KeyName::end, 0}, {KeyName::del, 0}, {KeyName::page_up, 0}, {KeyName::page_down, 0},
          {KeyName::insert, 0}, {KeyName::home, 0}, {KeyName::end, 0}}},
        {"function_keys", "\x1B[15~\x1B[21~\x1B[24~", {{KeyName::f5, 0}, {KeyName::f10, 0}, {KeyName::f12, 0}}},
        {"modified_arrow", "\x1B[1;5C", {{KeyName::right, 0}}},
        {"modified_vt_keys", "\x1B[3;5~\x1B[15;2~\x1B[6;3~", {{KeyName::del, 0}, {KeyName::f5, 0}, {KeyName::page_down, 0}}},
        {"control_code", "\x01\x15", {{KeyName::control, 1}, {KeyName::control, 21}}},
        {"code_page_437", "\x84", {{KeyName::character, '\x84'}}},
    };
    for (const Case& c : cases) {
        Session session;
        session.type(c.bytes);
        const std::vector<Key> keys = keys_read(session);
        ASSERT_EQ(keys.size(), c.keys.size()) << c.what;
        for (size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(keys[i].name, c.keys[i].first) << c.what << " key " << i;
            EXPECT_EQ(keys[i].character, c.keys[i].second) << c.what << " key " << i;
            EXPECT_FALSE(keys[i].local) << c.what;
        }
    }
}

// A paste handled whole: the characters come a block at a time, up to the
// first key that is not a character, which key() then gives; nothing is
// lost or handed out twice, and the order stays as typed.
TEST(Keys, TypedCharactersComeWholeUpToTheNextNamedKey) {
    const std::string paste(5000, 'x');
    Session session;
    session.type(paste + "ab\x1B[A" + "cd\r" + "e");
    std::string seen;  // every key in order: characters as they are, Up as '^', Enter as '$'
    size_t pieces = 0;
    session.run([&](Door& door) {
        for (;;) {
            const std::string_view typed = door.typed_characters();
            if (!typed.empty()) {
                seen += typed;
                ++pieces;
                continue;
            }
            const Key key = *door.key();
            seen += key.name == KeyName::up ? '^' : key.name == KeyName::enter ? '$' : key.character;
        }
        return 0;
    });
    EXPECT_EQ(seen, paste + "ab^cd$e");
    EXPECT_LE(pieces, 10u) << "a paste of 5,000 characters handed out in " << pieces << " pieces";
}

// A session that ends in the middle of a paste leaves nothing of it to the
// next session of the process.
TEST(Keys, APasteLeftUnreadGoesWithItsSession) {
    {
        Session first;
        first.type(std::string(5000, 'x'));
        first.run([](Door& door) {
            door.key();
            door.key();  // the rest of the queue, and the line behind it, taken ahead
            return 0;
        });
    }
    Session second;
    second.type("z");
    std::optional<Key> key;
    second.run([&key](Door& door) {
        key = door.key();
        return 0;
    });
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->character, 'z');
}

TEST(Keys, AnEscapeWhoseRestComesLateIsTheEscapeKey) {
    Session session;
    session.type("\x1B").pause(1s).type("[A");
    const std::vector<Key> keys = keys_read(session);
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].name, KeyName::escape);
    EXPECT_TRUE(keys[1].is('['));
    EXPECT_TRUE(keys[2].is('a'));
}

TEST(Keys, TheSysopsExtendedKeysByScanCode) {
    Session session;
    // Home, Up is a sysop key (a minute more), so Left and F3 and a letter.
    session.sysop_key(0x4700).sysop_key(0x4B00).sysop_key(0x3D00).sysop_key(0x1E61);
    const std::vector<Key> keys = keys_read(session);
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0].name, KeyName::home);
    EXPECT_EQ(keys[1].name, KeyName::left);
    EXPECT_EQ(keys[2].name, KeyName::f3);
    EXPECT_TRUE(keys[3].is('a'));
    for (const Key& key : keys) EXPECT_TRUE(key.local);
}

TEST(Keys, ATimeOutOnTheDrivenClock) {
    Session session;
    session.pause(3s).type("k");
    std::optional<Key> first, second;
    session.run([&](Door& door) {
        first = door.key(2s);   // the pause outlasts it
        second = door.key(2s);  // the k
        return 0;
    });
    EXPECT_FALSE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(second->is('k'));
}

struct LineCase {
    const char* what;
    std::string typed;
    std::size_t max;
    tessavane::LineOptions options;
    std::optional<std::string> line;
    std::string echo;  // what the caller sees, from the first key on
};

class LineEditor : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineEditor, EditsAsATerminalUserExpects) {
    const LineCase& c = GetParam();
    Session session;
    session.type(c.typed);
    std::optional<std::string> line;
    size_t before = 0;
    session.run([&](Door& door) {
        before = session.output().size();
        line = door.line(c.max, c.options);
        return 0;
    });
    EXPECT_EQ(line, c.line);
    const std::string sent = session.output().substr(before);
    EXPECT_EQ(sent.substr(0, c.echo.size()), c.echo);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineEditor,
    ::testing::Values(
        LineCase{"plain", "Bob\r", 10, {}, "Bob", "Bob\r\n"},
        LineCase{"backspace", "Bobx\b\r", 10, {}, "Bob", "Bobx\b \b\r\n"},
        LineCase{"insert_in_the_middle", "Bb\x1B[DoX\r", 10, {}, "BoXb", "Bb\bob\bXb\b\r\n"},
        LineCase{"home_end_delete", "xab\x1B[H\x1B[3~\x1B[F!\r", 10, {}, "ab!", "xab\b\b\bab \b\b\bab!\r\n"},
        LineCase{"ctrl_u", "junk\x15ok\r", 10, {}, "ok", "junk\b\b\b\b    \b\b\b\bok\r\n"},
        LineCase{"ctrl_w", "one two\x17three\r", 20, {}, "one three", "one two\b\b\b   \b\b\bthree"},
        LineCase{"maximum", "abcdef\r", 3, {}, "abc", "abc\r\n"},
        LineCase{"mask", "pw\r", 10, {.mask = '*'}, "pw", "**\r\n"},
        LineCase{"no_echo", "pw\r", 10, {.echo = false}, "pw", ""},
        LineCase{"allowed_and_upper", "a1-b2\r", 10, {.allowed = "ABC", .upper = true}, "AB", "AB\r\n"},
        LineCase{"initial_text", "\b\bX\r", 10, {.initial = "Sysop"}, "SysX", "Sysop\b \b\b \bX\r\n"},
        LineCase{"left_at_start_and_right_at_end", "\x1B[D\x1B[Ca\r", 5, {}, "a", "a\r\n"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(LineEditor, AUtf8CallerTypesAndSeesUtf8WhileTheDoorGetsCodePage437) {
    Session session;
    session.config("CallerCharset utf-8\r\n");
    session.type("Zo\xC3\xAB\x7F\xC3\xA9!\r");  // Zoë, Backspace, é!
    std::optional<std::string> line;
    bool utf8 = false;
    size_t before = 0;
    session.run([&](Door& door) {
        utf8 = door.user().utf8;
        before = session.output().size();
        line = door.line(10);
        return 0;
    });
    EXPECT_TRUE(utf8);
    EXPECT_EQ(line, "Zo\x82!");  // é is 0x82 in code page 437
    EXPECT_EQ(session.output().substr(before, 12), "Zo\xC3\xAB\b \b\xC3\xA9!\r\n");
}

TEST(LineEditor, ATimeOutGivesNoLine) {
    Session session;
    session.type("ab").pause(10s);
    std::optional<std::string> line = "unset";
    session.run([&](Door& door) {
        line = door.line(10, {.timeout = 5s});
        return 0;
    });
    EXPECT_EQ(line, std::nullopt);
}

TEST(Prompts, YesNoAndHotkeys) {
    struct Case {
        std::string typed;
        bool default_yes;
        bool answer;
        const char* shown;
    };
    for (const Case& c : {Case{"y", false, true, "Play? [y/N] Yes\r\n"}, Case{"xN", true, false, "Play? [Y/n] No\r\n"},
                          Case{"\r", true, true, "Play? [Y/n] Yes\r\n"}, Case{"\r", false, false, "Play? [y/N] No\r\n"}}) {
        Session session;
        session.type(c.typed);
        bool answer = !c.answer;
        size_t before = 0;
        session.run([&](Door& door) {
            before = session.output().size();
            answer = door.yes_no("Play?", c.default_yes);
            return 0;
        });
        EXPECT_EQ(answer, c.answer) << c.typed;
        EXPECT_EQ(session.output().substr(before, std::string(c.shown).size()), c.shown);
    }

    Session session;
    session.type("zb").pause(20s);
    std::optional<char> first, second;
    session.run([&](Door& door) {
        first = door.hotkey("ABQ");
        second = door.hotkey("ABQ", 10s);
        return 0;
    });
    EXPECT_EQ(first, 'B');
    EXPECT_EQ(second, std::nullopt);
}

}  // namespace

namespace {

// clear_keys drops what the caller typed ahead, the half of a UTF-8
// character included: the next key is the next one typed.
TEST(Keys, ClearingTheKeysDropsWhatWasTypedAheadAndHalfACharacter) {
    Session session;
    session.config("CallerCharset utf-8\r\n");
    session.type("ab\xC3");  // é begun
    session.type("\xA9Z");   // its second byte, which alone is no character
    std::vector<Key> keys;
    session.run([&](Door& door) {
        keys.push_back(*door.key());
        door.clear_keys();
        keys.push_back(*door.key());
        return 0;
    });
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].character, 'a');
    EXPECT_EQ(keys[1].name, KeyName::character);
    EXPECT_EQ(keys[1].character, 'Z');
}

}  // namespace
