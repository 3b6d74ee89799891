// The command registry: a name-sorted array of commands under a recursive mutex.
#include <cstring>

#include "cli/cli.h"
#include "mirt/core/check.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/mutex.h"
#include "mirt/core/record.h"

// Entries stay sorted by name, so lookups can use binary search. The mutex is recursive, so a
// thread holding cli_registry_lock while iterating can still call add, get or delete, which lock
// again.
struct CliRegistry {
    CliRegistryCommands commands;
    MirtMutex* mutex;
};

namespace {

// Position of `name`, or where it would be inserted; `found` tells which.
size_t find_position(const CliRegistryCommands& commands, const char* name, bool* found) {
    size_t low = 0;
    size_t high = commands.count;
    // Binary search over [low, high). For the names {a, c, e} and "d": middle 1 gives "c" < "d",
    // so low becomes 2; middle 2 gives "e" > "d", so high becomes 2. It returns 2 with found
    // false, and "d" is inserted before "e".
    while (low < high) {
        const size_t middle = (low + high) / 2;
        const int order = mirt_string_cmp_str(commands.items[middle].name, name);
        if (order == 0) {
            *found = true;
            return middle;
        }
        if (order < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    *found = false;
    return low;
}

// The caller holds the lock and passes a position below count. The entry's name is freed and every
// later entry moves one slot left.
void remove_at(CliRegistryCommands& commands, size_t position) {
    mirt_string_free(commands.items[position].name);
    // count - position - 1 entries follow the removed one. Removing the last entry moves 0 bytes.
    memmove(&commands.items[position], &commands.items[position + 1],
            (commands.count - position - 1) * sizeof(CliRegistryEntry));
    commands.count--;
}

}  // namespace

CliRegistry* cli_registry_alloc() {
    // Zeroed memory means an empty array: null items, count 0 and capacity 0, which the first add
    // grows.
    CliRegistry* registry = mirt_new_zeroed<CliRegistry>();
    registry->mutex = mirt_mutex_alloc(MirtMutexTypeRecursive);
    return registry;
}

void cli_registry_free(CliRegistry* registry) {
    mirt_check(registry);
    // The lock is taken so that a thread already inside the registry finishes first. Nothing stops
    // a later caller from using the freed registry.
    mirt_check(mirt_mutex_acquire(registry->mutex, MirtWaitForever) == MirtStatusOk);
    for (size_t i = 0; i < registry->commands.count; i++) {
        mirt_string_free(registry->commands.items[i].name);
    }
    mirt_free(registry->commands.items);
    mirt_check(mirt_mutex_release(registry->mutex) == MirtStatusOk);
    mirt_mutex_free(registry->mutex);
    mirt_free(registry);
}

void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context) {
    cli_registry_add_command_ex(registry, name, flags, callback, context,
                                CLI_COMMAND_DEFAULT_STACK_SIZE);
}

void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context,
                                 size_t stack_size) {
    mirt_check(registry);
    mirt_check(name);
    mirt_check(callback);
    // Names with spaces are refused. This matches delete, which turns spaces into underscores
    // before looking a name up.
    mirt_check(!strchr(name, ' '));
    mirt_check(
        !((flags & CliCommandFlagUseShellThread) && (flags & CliCommandFlagDontAttachStdio)));

    const CliRegistryCommand command = {context, callback, flags, stack_size};
    cli_registry_lock(registry);
    CliRegistryCommands& commands = registry->commands;
    bool found = false;
    const size_t position = find_position(commands, name, &found);
    // Replacing an entry keeps its name string and overwrites the context, callback, flags and
    // stack size, so the sort order is unchanged.
    if (found) {
        commands.items[position].command = command;
    } else {
        if (commands.count == commands.capacity) {
            // Capacity grows 0 → 16 → 32 → 64. The first call reallocates a null items pointer.
            commands.capacity = commands.capacity ? commands.capacity * 2 : 16;
            commands.items = static_cast<CliRegistryEntry*>(
                mirt_realloc(commands.items, commands.capacity * sizeof(CliRegistryEntry)));
        }
        // Moves count - position entries up one slot to open a gap at the insertion point. This
        // happens before count++, and the growth above guarantees room for the extra slot.
        memmove(&commands.items[position + 1], &commands.items[position],
                (commands.count - position) * sizeof(CliRegistryEntry));
        // The name is copied, so the caller's buffer need not outlive the call.
        commands.items[position].name = mirt_string_alloc_set_str(name);
        commands.items[position].command = command;
        commands.count++;
    }
    cli_registry_unlock(registry);
}

void cli_registry_delete_command(CliRegistry* registry, const char* name) {
    mirt_check(registry);
    mirt_check(name);
    MirtString* key = mirt_string_alloc_set_str(name);
    mirt_string_trim(key);
    // Normalizes like a typed name, so " my cmd " becomes "my_cmd" before the search.
    for (size_t i = 0; i < mirt_string_size(key); i++) {
        if (mirt_string_get_char(key, i) == ' ') mirt_string_set_char(key, i, '_');
    }
    cli_registry_lock(registry);
    bool found = false;
    const size_t position = find_position(registry->commands, mirt_string_get_cstr(key), &found);
    if (found) remove_at(registry->commands, position);
    cli_registry_unlock(registry);
    mirt_string_free(key);
}

bool cli_registry_get_command(CliRegistry* registry, const MirtString* name,
                              CliRegistryCommand* out) {
    mirt_check(registry);
    mirt_check(name);
    mirt_check(out);
    cli_registry_lock(registry);
    bool found = false;
    const size_t position = find_position(registry->commands, mirt_string_get_cstr(name), &found);
    // The command is copied out so the caller can use it after the lock is released, even if the
    // entry is later replaced or deleted.
    if (found) *out = registry->commands.items[position].command;
    cli_registry_unlock(registry);
    return found;
}

void cli_registry_lock(CliRegistry* registry) {
    mirt_check(registry);
    mirt_check(mirt_mutex_acquire(registry->mutex, MirtWaitForever) == MirtStatusOk);
}

void cli_registry_unlock(CliRegistry* registry) {
    mirt_check(registry);
    mirt_check(mirt_mutex_release(registry->mutex) == MirtStatusOk);
}

CliRegistryCommands* cli_registry_get_commands(CliRegistry* registry) {
    mirt_check(registry);
    // No lock is taken here. The pointer stays valid only while the caller holds
    // cli_registry_lock, because add may reallocate items.
    return &registry->commands;
}

void cli_on_system_start() {
    // The registry is handed to the record system and is not freed here. Commands are added later
    // by their owners.
    mirt_record_create(RECORD_CLI, cli_registry_alloc());
}
