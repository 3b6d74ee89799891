/*
 * Checks the ANSI key parser byte by byte. Each table row is fed into a freshly reset parser and
 * must yield exactly one completed key combination, with the given modifier and key, after its
 * last byte. Completing a combination must also leave the parser back in its initial state. A
 * second test covers the escape time-out: it turns a pending lone Esc into a key, but it leaves a
 * started CSI sequence alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "cli/shell/cli_ansi.h"

namespace {

// One row: the bytes as typed and the combination the parser must report once the last of them
// arrives.
struct AnsiCase {
    const char* name;
    std::string bytes;
    uint8_t modifiers;
    uint8_t key;
};

TEST(CliAnsiParser, SequencesBecomeKeyCombos) {
    const AnsiCase cases[] = {
        {"plain letter", "a", CliModKeyNo, 'a'},
        {"carriage return", "\r", CliModKeyNo, CliKeyCR},
        {"control c", "\x03", CliModKeyNo, CliKeyETX},
        {"delete", "\x7f", CliModKeyNo, CliKeyDEL},
        {"double escape", "\x1b\x1b", CliModKeyNo, CliKeyEsc},
        {"alt letter", "\x1bx", CliModKeyAlt, 'x'},
        {"up", "\x1b[A", CliModKeyNo, CliKeyUp},
        {"down", "\x1b[B", CliModKeyNo, CliKeyDown},
        {"right", "\x1b[C", CliModKeyNo, CliKeyRight},
        {"left", "\x1b[D", CliModKeyNo, CliKeyLeft},
        {"end", "\x1b[F", CliModKeyNo, CliKeyEnd},
        {"home", "\x1b[H", CliModKeyNo, CliKeyHome},
        {"unknown final letter", "\x1b[Z", CliModKeyNo, CliKeyUnrecognized},
        {"ctrl right", "\x1b[1;5C", CliModKeyCtrl, CliKeyRight},
        {"ctrl left", "\x1b[1;5D", CliModKeyCtrl, CliKeyLeft},
        {"alt up", "\x1b[1;3A", CliModKeyAlt, CliKeyUp},
        {"meta home", "\x1b[1;9H", CliModKeyMeta, CliKeyHome},
        {"one without semicolon", "\x1b[1x", CliModKeyNo, CliKeyUnrecognized},
    };
    // Each row gets its own parser, so a state left over from one sequence cannot leak into the
    // next.
    for (const AnsiCase& c : cases) {
        SCOPED_TRACE(c.name);
        CliAnsiParser parser;
        cli_ansi_parser_reset(&parser);
        // Value-initialized, so the checks below compare defined fields even before any byte has
        // been fed.
        CliAnsiParserResult result{};
        for (size_t i = 0; i < c.bytes.size(); i++) {
            result = cli_ansi_parser_feed(&parser, c.bytes[i]);
            // Only the last byte completes the combination.
            EXPECT_EQ(result.is_done, i + 1 == c.bytes.size()) << "byte " << i;
        }
        // Only the result of the final feed is compared; earlier feeds are checked above to be not
        // done.
        EXPECT_EQ(result.result.modifiers, c.modifiers);
        EXPECT_EQ(result.result.key, c.key);
        // Completion must reset the parser, so the next key press starts from a clean state.
        EXPECT_EQ(parser.state, CliAnsiParserStateInitial);
    }
}

TEST(CliAnsiParser, EscapeTimeoutReportsLoneEscOnlyAfterEsc) {
    CliAnsiParser parser;
    cli_ansi_parser_reset(&parser);
    // In the initial state the time-out has nothing pending and reports no key.
    EXPECT_FALSE(cli_ansi_parser_feed_timeout(&parser).is_done);

    // A single Esc is held back, because it may be the start of a longer sequence; only the
    // time-out settles it as a lone Esc.
    EXPECT_FALSE(cli_ansi_parser_feed(&parser, '\x1b').is_done);
    const CliAnsiParserResult esc = cli_ansi_parser_feed_timeout(&parser);
    EXPECT_TRUE(esc.is_done);
    EXPECT_EQ(esc.result.key, CliKeyEsc);
    EXPECT_EQ(parser.state, CliAnsiParserStateInitial);

    // In the middle of a CSI sequence the time-out does not cut it short.
    cli_ansi_parser_feed(&parser, '\x1b');
    cli_ansi_parser_feed(&parser, '[');
    EXPECT_FALSE(cli_ansi_parser_feed_timeout(&parser).is_done);
    const CliAnsiParserResult up = cli_ansi_parser_feed(&parser, 'A');
    EXPECT_TRUE(up.is_done);
    EXPECT_EQ(up.result.key, CliKeyUp);
}

}  // namespace
