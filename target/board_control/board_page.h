// The board page: one static HTML page (board_page.html beside this file) served at "/". It is
// read from the source tree on every request, so an edit shows on the next reload.
#pragma once

void board_page_route_add();
