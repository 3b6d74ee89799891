/*
 * Registers GET / to return the board page file named by DRAVIK_BOARD_PAGE as UTF-8 HTML, read
 * afresh on every request.
 */
#include "board_control/board_page.h"

#include <fstream>
#include <sstream>

#include "board_control/board_control.h"

void board_page_route_add() {
    board_control_add_route("GET", "/", [](const JsonMembers&) {
        std::ifstream file(DRAVIK_BOARD_PAGE, std::ios::binary);
        // A missing or unreadable file answers 500 with the path in the message instead of an
        // empty page.
        if (!file) return board_control_error(500, "board page missing: " DRAVIK_BOARD_PAGE);
        std::ostringstream text;
        text << file.rdbuf();
        return board_control_bytes("text/html; charset=utf-8", text.str());
    });
}
