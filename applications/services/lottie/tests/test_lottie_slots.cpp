// Slot values written into a document's JSON before rlottie loads it.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <string>

#include "lottie/lottie_slots.h"
#include "mirt/core/memmgr.h"

namespace {

// Two slots and four fills: one fill per slot, one with no "sid", and one naming a slot that is
// absent. Each fill's own colour differs from every slot value, so a resolved result shows which
// value was used.
const std::string kDocument =
    R"({"slots":{"a":{"p":{"a":0,"k":[1,0,0,1]}},"b":{"p":{"a":0,"k":[0,1,0,1]}}},)"
    R"("layers":[{"shapes":[{"ty":"fl","c":{"a":0,"k":[9,9,9,1],"sid":"a"}},)"
    R"({"ty":"fl","c":{"a":0,"k":[8,8,8,1],"sid":"b"}},)"
    R"({"ty":"fl","c":{"a":0,"k":[7,7,7,1]}},)"
    R"({"ty":"fl","c":{"a":0,"k":[6,6,6,1],"sid":"unknown"}}]}]})";

// The result as a string; "<null>" when refused.
std::string as_text(char* text, const size_t& size) {
    // A null result is how both functions refuse; it becomes "<null>" so a refusal compares as
    // text.
    if (!text) return "<null>";
    std::string out(text, size);
    // The reported size must equal the text's length up to its NUL, so `size` excludes the
    // terminator.
    EXPECT_EQ(out.size(), strlen(text));
    // The caller owns the returned text; it is freed once copied into `out`.
    mirt_free(text);
    return out;
}

std::string resolve(const std::string& document) {
    size_t size = 0;
    char* text = lottie_slots_resolve(document.data(), document.size(), &size);
    return as_text(text, size);
}

std::string override_slots(const std::string& document, const char* change) {
    size_t size = 0;
    char* text = lottie_slots_override(document.data(), document.size(), change, &size);
    return as_text(text, size);
}

// The "k" of the index-th fill of the first layer, printed.
std::string fill_colour(const std::string& document, int index) {
    // A missing key or index gives a null item, which prints as null and so yields an empty
    // string.
    cJSON* json = cJSON_Parse(document.c_str());
    const cJSON* layer = cJSON_GetArrayItem(cJSON_GetObjectItem(json, "layers"), 0);
    const cJSON* fill = cJSON_GetArrayItem(cJSON_GetObjectItem(layer, "shapes"), index);
    char* printed =
        cJSON_PrintUnformatted(cJSON_GetObjectItem(cJSON_GetObjectItem(fill, "c"), "k"));
    std::string out = printed ? printed : "";
    cJSON_free(printed);
    cJSON_Delete(json);
    return out;
}

TEST(LottieSlots, ResolveGivesEachSlottedPropertyItsSlotValue) {
    const std::string resolved = resolve(kDocument);
    // Fill 0 has "sid":"a", so its [9,9,9,1] becomes slot a's [1,0,0,1].
    EXPECT_EQ(fill_colour(resolved, 0), "[1,0,0,1]");
    EXPECT_EQ(fill_colour(resolved, 1), "[0,1,0,1]");
    EXPECT_EQ(fill_colour(resolved, 2), "[7,7,7,1]");  // no slot
    EXPECT_EQ(fill_colour(resolved, 3), "[6,6,6,1]");  // a slot the document does not have
}

TEST(LottieSlots, OverrideChangesOnlyTheNamedSlots) {
    const std::string changed = override_slots(kDocument, R"({"b":{"p":{"a":0,"k":[0,0,1,1]}}})");
    // The override is kept in the document: a later override builds on it.
    const std::string twice = override_slots(changed, R"({"a":{"p":{"a":0,"k":[0.5,0.5,0.5,1]}}})");
    // After two overrides, slot a has the second value and b still has the first.
    const std::string resolved = resolve(twice);
    EXPECT_EQ(fill_colour(resolved, 0), "[0.5,0.5,0.5,1]");
    EXPECT_EQ(fill_colour(resolved, 1), "[0,0,1,1]");
    EXPECT_EQ(fill_colour(resolved, 2), "[7,7,7,1]");
}

TEST(LottieSlots, BadOverridesAndDocumentsAreRefused) {
    const char* overrides[] = {
        "",
        "not json",
        "[1,2]",
        "{}",
        R"({"c":{"p":{"a":0,"k":[0,0,1,1]}}})",                                // no such slot
        R"({"a":{"p":{"a":0,"k":[0,0,1,1]}},"c":{"p":{"a":0,"k":[0,0,1]}}})",  // one unknown
        R"({"a":{"k":[0,0,1,1]}})",                                            // no "p"
        R"({"a":{"p":[0,0,1,1]}})",                                            // "p" not an object
        R"({"a":5})",
    };
    // Each override is refused as a whole, including "{}" and a change mixing a known slot with an
    // unknown one.
    for (const char* text : overrides) EXPECT_EQ(override_slots(kDocument, text), "<null>") << text;
    // A document without "slots" refuses any override.
    EXPECT_EQ(override_slots(R"({"layers":[]})", R"({"a":{"p":{"a":0,"k":1}}})"), "<null>");
    for (const std::string& document : {std::string("[]"), std::string("{\"a\":"), std::string()}) {
        // A non-object, a truncated object and an empty document all fail to resolve.
        EXPECT_EQ(resolve(document), "<null>") << document;
    }
}

}  // namespace
