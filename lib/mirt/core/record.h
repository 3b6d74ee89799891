// The record registry: named objects published by services and opened by clients. Opening a
// name that nobody created yet blocks until it is created. Every open counts as a holder until
// its close; a record can be destroyed only without holders. Not from interrupts.
#pragma once

// Creates the registry; further calls do nothing. Every other function crashes before it.
void mirt_record_init();
// Publishes `data` (may be null) under `name` and wakes every waiting opener. Crashes when the
// name already holds data.
void mirt_record_create(const char* name, void* data);
// Blocks until the record exists; returns its data.
void* mirt_record_open(const char* name);
// Drops one holder; crashes when the name has no entry.
void mirt_record_close(const char* name);
// False while the record has holders (nothing changes); otherwise removes it. Crashes when the
// name has no entry.
bool mirt_record_destroy(const char* name);
// True when an entry exists (created, or only waited for).
bool mirt_record_exists(const char* name);
