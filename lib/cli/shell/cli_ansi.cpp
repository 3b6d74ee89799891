/*
 * Turns terminal bytes into keys, one byte per feed call. A plain byte comes back at once. ESC
 * starts a sequence that the state field tracks until a key and its modifiers can be reported. The
 * recognized forms are ESC ESC (Esc), ESC x (Alt with x), ESC [ letter (arrows, Home, End) and ESC
 * [ 1 ; m letter (with modifiers). A lone ESC cannot be told apart from the start of a sequence,
 * so the caller uses feed_timeout after a pause to report a waiting ESC as Esc.
 */
#include "cli/shell/cli_ansi.h"

#include "mirt/core/check.h"

namespace {

// Every finished result resets the state and modifiers here, so the next byte starts a fresh key.
CliAnsiParserResult done(CliAnsiParser* parser, uint8_t modifiers, uint8_t key) {
    parser->state = CliAnsiParserStateInitial;
    parser->modifiers = CliModKeyNo;
    return {true, {modifiers, key}};
}

// Not finished yet. The key in this result is a placeholder and carries no input.
CliAnsiParserResult pending() {
    return {false, {CliModKeyNo, CliKeyUnrecognized}};
}

uint8_t final_letter_key(char c) {
    switch (c) {
        case 'A':
            return CliKeyUp;
        case 'B':
            return CliKeyDown;
        case 'C':
            return CliKeyRight;
        case 'D':
            return CliKeyLeft;
        case 'F':
            return CliKeyEnd;
        case 'H':
            return CliKeyHome;
        default:
            return CliKeyUnrecognized;
    }
}

}  // namespace

void cli_ansi_parser_reset(CliAnsiParser* parser) {
    mirt_check(parser);
    parser->state = CliAnsiParserStateInitial;
    parser->modifiers = CliModKeyNo;
}

CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char c) {
    mirt_check(parser);
    const uint8_t byte = static_cast<uint8_t>(c);
    switch (parser->state) {
        case CliAnsiParserStateInitial:
            if (byte == CliKeyEsc) {
                parser->state = CliAnsiParserStateEscape;
                return pending();
            }
            return done(parser, CliModKeyNo, byte);
        case CliAnsiParserStateEscape:
            if (byte == CliKeyEsc) return done(parser, CliModKeyNo, CliKeyEsc);
            if (c == '[') {
                parser->state = CliAnsiParserStateEscapeBrace;
                return pending();
            }
            return done(parser, CliModKeyAlt, byte);
        case CliAnsiParserStateEscapeBrace:
            if (c == '1') {
                parser->state = CliAnsiParserStateEscapeBraceOne;
                return pending();
            }
            // ESC [ followed by anything other than '1' ends the sequence; a letter outside the
            // table above, such as 'Z', gives CliKeyUnrecognized.
            return done(parser, CliModKeyNo, final_letter_key(c));
        case CliAnsiParserStateEscapeBraceOne:
            if (c == ';') {
                parser->state = CliAnsiParserStateEscapeBraceOneSemicolon;
                return pending();
            }
            // ESC [ 1 not followed by ';' is dropped as unrecognized.
            return done(parser, CliModKeyNo, CliKeyUnrecognized);
        case CliAnsiParserStateEscapeBraceOneSemicolon:
            // Reads a single digit minus '0' with the low bit cleared: '5' gives 4 and '3' gives
            // 2. A second digit would be taken as the final letter.
            parser->modifiers = static_cast<uint8_t>((byte - '0') & ~1u);
            parser->state = CliAnsiParserStateEscapeBraceOneSemicolonModifiers;
            return pending();
        case CliAnsiParserStateEscapeBraceOneSemicolonModifiers:
            return done(parser, parser->modifiers, final_letter_key(c));
    }
    // Reached only if state holds a value outside the enum.
    mirt_crash("bad ANSI parser state");
}

CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser) {
    mirt_check(parser);
    // Only a waiting lone ESC is resolved. In deeper states a timeout returns pending and the
    // state is kept.
    if (parser->state != CliAnsiParserStateEscape) return pending();
    return done(parser, CliModKeyNo, CliKeyEsc);
}
