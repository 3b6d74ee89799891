/*
 * Registers the board-control routes and status sections for the light sensor, speaker and status
 * lights, and attaches the sensor and the speaker's recording file when they are added.
 */
#include "board_control/audio_light_routes.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "board/bh1730_model.h"
#include "board/board.h"
#include "board/sai_ns4168.h"
#include "board_control/board_control.h"
#include "coprocessor/coprocessor.h"

namespace {

constexpr long kMaxLux = 100000;
const char* const kPresets[] = {"off", "static_color", "fade", "rainbow_gradient", "blink"};

std::string number(double value) {
    char text[32];
    // Three decimals, e.g. 0.5 becomes "0.500".
    snprintf(text, sizeof text, "%.3f", value);
    return text;
}

std::string hex_color(uint8_t r, uint8_t g, uint8_t b) {
    // Eight bytes hold "#rrggbb" and its terminator exactly.
    char text[8];
    snprintf(text, sizeof text, "#%02x%02x%02x", r, g, b);
    return json_quote(text);
}

BoardControlReply set_light(const JsonMembers& body) {
    long lux = 0;
    // A missing or non-integer lux fails the same way as an out-of-range one.
    if (!json_get_int(body, "lux", &lux) || lux < 0 || lux > kMaxLux) {
        return board_control_error(400, "lux must be an integer from 0 to 100000");
    }
    board_light_set_lux((double)lux);
    return board_control_ok();
}

BoardControlReply speaker_wav(const JsonMembers&) {
    const std::vector<uint8_t> wav = board_speaker_wav(board_speaker_take());
    return board_control_bytes("audio/wav", std::string(wav.begin(), wav.end()));
}

std::string light_status_json() {
    return json_write_members({{"lux", number(board_light_get_lux())}});
}

std::string audio_status_json() {
    const BoardAudioStatus s = board_audio_status();
    return json_write_members({
        {"sai_running", s.sai_running ? "true" : "false"},
        {"amplifier_on", s.amplifier_on ? "true" : "false"},
        {"amplifier_mode", std::to_string(s.amplifier_mode)},
        {"amplifier_starts", std::to_string(s.amplifier_starts)},
        {"samples_played", std::to_string(s.samples_played)},
    });
}

uint8_t dimmed(uint8_t component, float brightness) {
    // Rounds to the nearest step, e.g. 255 at brightness 0.25 is 63.75, shown as 64.
    return (uint8_t)std::lround(component * brightness);
}

// What the lights show: the preset's colour at the brightness (static colour; for the animated
// presets the colour they start from), black when off or before the first preset.
std::string status_lights_status_json() {
    const CoprocessorLights l = coprocessor_get_lights();
    // Preset 0 is "off", so only a nonzero preset lights the "shown" colour; otherwise it is black
    // while the raw colour is still reported.
    const bool lit = l.has_preset && l.preset != 0;
    const float brightness = l.brightness;
    return json_write_members({
        {"preset", l.has_preset ? json_quote(kPresets[l.preset]) : "null"},
        {"color", hex_color(l.r, l.g, l.b)},
        {"alpha", std::to_string(l.a)},
        {"brightness", l.has_brightness ? number(brightness) : "null"},
        {"shown",
         lit ? hex_color(dimmed(l.r, brightness), dimmed(l.g, brightness), dimmed(l.b, brightness))
             : hex_color(0, 0, 0)},
        {"commands", std::to_string(l.commands)},
        {"dropped", std::to_string(l.dropped)},
    });
}

}  // namespace

void audio_light_routes_add() {
    board_bh1730_attach();
    const std::string wav_path = board_state_path("audio.wav");
    // A recording file that cannot be set is only logged; the routes are still added.
    if (!board_speaker_set_file(wav_path)) {
        fprintf(stderr, "[board] cannot write the speaker's recording %s\n", wav_path.c_str());
    }
    board_control_add_route("POST", "/light", set_light);
    board_control_add_route("GET", "/speaker.wav", speaker_wav);
    board_control_add_status("light", light_status_json);
    board_control_add_status("audio", audio_status_json);
    board_control_add_status("status_lights", status_lights_status_json);
}
