// Scene transitions. For now the scene changes at once: the overlay comes with its widget.
#include "main/vesk/app/vesk_app_i.h"

void vesk_prepare_transition(VeskApp*, VeskTransitionType) {}

void vesk_start_transition(VeskApp*) {}
