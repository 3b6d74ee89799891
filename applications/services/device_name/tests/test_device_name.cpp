// The device name: the validation rules as a table, the name file as the device finds it at
// start (missing, valid, empty, refused, over-long), and set with its event, which subscribers
// receive after the lock is released (a subscriber may read the name again).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applications/services/device_name/device_name.h"
#include "applications/services/storage/tests/storage_fixture.h"

namespace {

TEST(DeviceNameValidate, Rules) {
    const struct {
        std::string name;
        const char* error;  // null: valid
    } cases[] = {
        {"Dravik", nullptr},
        {"a", nullptr},
        {" Desk 42 ", nullptr},
        {"Az09 !()-_=+;:,.?'|", nullptr},
        {std::string(20, 'x'), nullptr},
        {"", "Name is empty"},
        {std::string(21, 'x'), "Name exceeds 20 characters"},
        {"   ", "Name can't consist of only spaces"},
        {"a#b", "Disallowed character: #"},
        {"my/desk", "Disallowed character: /"},
        {"tab\there", "Disallowed character: \\x09"},
        {"caf\xc3\xa9", "Disallowed character: \\xC3"},
        {"del\x7f", "Disallowed character: \\x7F"},
        {std::string("nul\0x", 5), "Disallowed character: \\x00"},
        {"back\\slash", "Disallowed character: \\\\"},
    };
    for (const auto& c : cases) {
        MirtString* error = mirt_string_alloc();
        const bool ok = device_name_validate_bytes(c.name.data(), c.name.size(), error);
        EXPECT_EQ(ok, c.error == nullptr) << c.name;
        EXPECT_STREQ(mirt_string_get_cstr(error), c.error ? c.error : "") << c.name;
        mirt_string_free(error);
    }
    // The zero-terminated form sees the same rules, and takes a null error.
    EXPECT_TRUE(device_name_validate("Desk", nullptr));
    EXPECT_FALSE(device_name_validate("Desk#", nullptr));
}

class DeviceNameTest : public ::testing::Test {
protected:
    std::string name_file() const { return harness_.ext_dir() + "/apps_data/settings/name.txt"; }

    // The name the device reads at start from a file holding `content` (none when null).
    std::string read_with_file(const char* content, size_t size) {
        if (content) harness_write_host_file(name_file(), std::string(content, size));
        DeviceName* names = device_name_alloc();
        MirtString* name = mirt_string_alloc();
        device_name_get(names, name);
        std::string result = mirt_string_get_cstr(name);
        mirt_string_free(name);
        device_name_free(names);
        return result;
    }

    StorageHarness harness_;
};

TEST_F(DeviceNameTest, StoredNameOrDefault) {
    const struct {
        std::string file;  // "<missing>": no file
        const char* name;
        const char* file_after;
    } cases[] = {
        {"<missing>", "Dravik", "Dravik"},
        {"Desk 42", "Desk 42", "Desk 42"},
        {"", "Dravik", "Dravik"},
        {"bad#name", "Dravik", "Dravik"},
        {"    ", "Dravik", "Dravik"},
        {"\xff\xfe\x00", "Dravik", "Dravik"},
        // Only the first 20 bytes are read; they form a valid name, which is kept as it is.
        {"abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqrst", "abcdefghijklmnopqrstuvwxy"},
        // The first 20 bytes are valid though the file goes on with bytes that are not.
        {"abcdefghijklmnopqrst\x01", "abcdefghijklmnopqrst", "abcdefghijklmnopqrst\x01"},
    };
    for (const auto& c : cases) {
        std::remove(name_file().c_str());
        const bool missing = c.file == "<missing>";
        EXPECT_EQ(read_with_file(missing ? nullptr : c.file.data(), c.file.size()), c.name)
            << c.file;
        EXPECT_EQ(harness_read_host_file(name_file()), c.file_after) << c.file;
    }
}

std::vector<std::string>& published() {
    static auto* names = new std::vector<std::string>;
    return *names;
}

struct Subscriber {
    DeviceName* names;
};

// Reads the name again from inside the event: the lock is free by then.
void on_change(const void* message, void* context) {
    auto* subscriber = static_cast<Subscriber*>(context);
    MirtString* again = mirt_string_alloc();
    device_name_get(subscriber->names, again);
    published().push_back(
        std::string(mirt_string_get_cstr(static_cast<const MirtString*>(message))) + "|" +
        mirt_string_get_cstr(again));
    mirt_string_free(again);
}

TEST_F(DeviceNameTest, SetValidatesStoresAndPublishes) {
    published().clear();
    DeviceName* names = device_name_alloc();
    Subscriber subscriber{names};
    MirtPubSubSubscription* sub =
        mirt_pubsub_subscribe(device_name_get_pubsub(names), on_change, &subscriber);
    MirtString* error = mirt_string_alloc();

    EXPECT_TRUE(device_name_set(names, "Meeting Room 3", error));
    EXPECT_EQ(harness_read_host_file(name_file()), "Meeting Room 3");
    EXPECT_EQ(published(), std::vector<std::string>{"Meeting Room 3|Meeting Room 3"});

    EXPECT_FALSE(device_name_set(names, "Room #4", error));
    EXPECT_STREQ(mirt_string_get_cstr(error), "Disallowed character: #");
    EXPECT_FALSE(device_name_set(names, "", nullptr));
    EXPECT_EQ(harness_read_host_file(name_file()), "Meeting Room 3");
    EXPECT_EQ(published().size(), 1u);

    // The name outlives the storage service (a reboot).
    mirt_pubsub_unsubscribe(device_name_get_pubsub(names), sub);
    device_name_free(names);
    harness_.restart();
    EXPECT_EQ(read_with_file(nullptr, 0), "Meeting Room 3");
    mirt_string_free(error);
}

}  // namespace
