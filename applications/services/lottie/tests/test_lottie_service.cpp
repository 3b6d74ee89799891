// The running lottie service: files read through the storage service, frames compared with
// rlottie's own render of the same file, slot overrides, refused files, and the life cycle of a
// task's timer and canvas.
#include <gtest/gtest.h>
#include <rlottie_capi.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "applications/services/storage/tests/storage_fixture.h"
#include "lottie/lottie.h"
#include "lottie/lottie_i.h"
#include "lottie_fixture.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"

namespace {

using Frame = std::vector<uint8_t>;

// rlottie's own frames of a document, rendered as the service renders them (cleared buffer).
std::vector<Frame> reference_frames(const std::string& document) {
    Lottie_Animation* animation =
        lottie_animation_from_data(document.c_str(), ("ref" + document).c_str(), "");
    EXPECT_NE(animation, nullptr);
    if (!animation) return {};
    size_t w = 0, h = 0;
    lottie_animation_get_size(animation, &w, &h);
    std::vector<Frame> frames;
    for (size_t i = 0; i < lottie_animation_get_totalframe(animation); i++) {
        Frame frame(w * h * 4, 0);
        lottie_animation_render(animation, i, reinterpret_cast<uint32_t*>(frame.data()), w, h,
                                w * 4);
        frames.push_back(frame);
    }
    lottie_animation_destroy(animation);
    return frames;
}

uint32_t pixel(const Frame& frame, int width, int x, int y) {
    uint32_t value;
    memcpy(&value, frame.data() + ((size_t)y * width + x) * 4, 4);
    return value;
}

class LottieService_ : public ::testing::Test {
protected:
    static void SetUpTestSuite() { service_ = lottie_test_env().service; }

    static std::string put(const std::string& name, const std::string& content) {
        return lottie_test_put(name, content);
    }
    static std::string sample(const std::string& name) { return lottie_test_sample(name); }

    // A task fed into `sink`, its source set and its size checked.
    static LottieServiceTask* task_for(FrameSink* sink, const std::string& path) {
        LottieServiceTask* task = lottie_service_task_alloc(service_, FrameSink::callback, sink);
        EXPECT_NE(task, nullptr);
        EXPECT_TRUE(lottie_service_task_set_source(task, path.c_str())) << path;
        LottieServiceTaskInfo info = {};
        EXPECT_TRUE(lottie_service_task_get_info(task, &info));
        sink->set_size(info.canvas_buf_size);
        return task;
    }

    static inline LottieService* service_ = nullptr;
};

TEST_F(LottieService_, FramesAreRlottiesOwnRenderOfTheFile) {
    for (const char* name : {"pulse_dot_72x16.json", "bouncing_square_160x80.json"}) {
        SCOPED_TRACE(name);
        const std::string document = sample(name);
        // The sample files carry slots; their defaults equal the colours written in the shapes,
        // so rlottie (which ignores slots) renders the file as it stands.
        const std::vector<Frame> reference = reference_frames(document);
        ASSERT_GE(reference.size(), 2u);
        FrameSink sink;
        LottieServiceTask* task = task_for(&sink, put(name, document));
        LottieServiceTaskInfo info = {};
        ASSERT_TRUE(lottie_service_task_get_info(task, &info));
        EXPECT_EQ(info.canvas_buf_size, reference[0].size());
        EXPECT_EQ((size_t)info.canvas_width * info.canvas_height * 4, info.canvas_buf_size);
        ASSERT_TRUE(lottie_service_task_start(task));
        ASSERT_TRUE(sink.wait_for(12));
        lottie_service_task_free(task);

        const auto frames = sink.frames();
        EXPECT_EQ(frames[0], reference[0]);  // the first frame is shown at once
        std::set<size_t> seen;
        for (size_t i = 0; i < frames.size(); i++) {
            size_t match = reference.size();
            for (size_t f = 0; f < reference.size() && match == reference.size(); f++) {
                if (frames[i] == reference[f]) match = f;
            }
            EXPECT_LT(match, reference.size()) << "frame " << i << " is no frame of the file";
            seen.insert(match);
        }
        EXPECT_GE(seen.size(), 2u) << "the animation does not move";
    }
}

TEST_F(LottieService_, SlotOverrideChangesTheColourItNames) {
    const std::string document = sample("bouncing_square_160x80.json");
    const std::string path = put("square.json", document);
    const Frame plain = reference_frames(document)[0];
    const int w = 160;
    const int square_x = 20, square_y = 40, floor_x = 80, floor_y = 72;
    ASSERT_EQ(pixel(plain, w, square_x, square_y), 0xFFFFFFFFu);  // white square
    ASSERT_EQ(pixel(plain, w, floor_x, floor_y), 0xFF7F7F7Fu);    // grey floor, no slot

    FrameSink sink;
    LottieServiceTask* task = task_for(&sink, path);
    EXPECT_TRUE(
        lottie_service_task_override_slot(task, R"({"square_color":{"p":{"a":0,"k":[0,0,1,1]}}})"));
    // Refused overrides leave the document as it is.
    EXPECT_FALSE(
        lottie_service_task_override_slot(task, R"({"nope":{"p":{"a":0,"k":[1,0,0,1]}}})"));
    EXPECT_FALSE(lottie_service_task_override_slot(task, "{\"square_color\":"));
    ASSERT_TRUE(lottie_service_task_start(task));
    ASSERT_TRUE(sink.wait_for(1));
    const Frame first = sink.frames()[0];
    EXPECT_EQ(pixel(first, w, square_x, square_y), 0xFF0000FFu);  // opaque blue (ARGB)
    EXPECT_EQ(pixel(first, w, floor_x, floor_y), pixel(plain, w, floor_x, floor_y));
    size_t drawn_plain = 0, drawn_first = 0;
    for (size_t i = 0; i < plain.size(); i += 4) {
        drawn_plain += plain[i + 3] != 0;
        drawn_first += first[i + 3] != 0;
    }
    EXPECT_EQ(drawn_first, drawn_plain);  // the same shapes, only the colour changed
    lottie_service_task_free(task);
}

TEST_F(LottieService_, SingleFrameRendersOnceAndNeverStartsTheTimer) {
    // One frame at 100 fps: a started timer would fire every 10 ms. The witness plays at 50 fps on
    // the same loop; by its sixth frame a 10 ms timer would have fired many times.
    FrameSink single, witness;
    LottieServiceTask* one =
        task_for(&single, put("single.json", lottie_test_document(16, 8, "100", 1)));
    LottieServiceTask* other =
        task_for(&witness, put("witness.json", lottie_test_document(16, 8, "50", 20)));
    ASSERT_TRUE(lottie_service_task_start(one));
    ASSERT_TRUE(lottie_service_task_start(other));
    ASSERT_TRUE(witness.wait_for(6));
    EXPECT_EQ(single.count(), 1u);
    lottie_service_task_free(one);
    lottie_service_task_free(other);
}

TEST_F(LottieService_, BadFilesAreRefused) {
    std::string padded = lottie_test_document(16, 8, "30", 10);
    padded.insert(padded.size() - 1, std::string(LOTTIE_FILE_SIZE_MAX, ' '));
    const struct {
        const char* what;
        std::string content;  // empty: no file
    } cases[] = {
        {"missing", ""},
        {"larger than the cap", padded},
        {"not JSON", "this is not a document"},
        {"a JSON array", "[1,2,3]"},
        {"an empty object", "{}"},
        {"frame rate 0", lottie_test_document(16, 8, "0", 10)},
        {"negative frame rate", lottie_test_document(16, 8, "-30", 10)},
        {"no frames", lottie_test_document(16, 8, "30", 0)},
        {"zero width", lottie_test_document(0, 8, "30", 10)},
        {"too wide", lottie_test_document(LOTTIE_CANVAS_SIDE_MAX + 1, 8, "30", 10)},
        {"too tall", lottie_test_document(8, LOTTIE_CANVAS_SIDE_MAX + 1, "30", 10)},
        {"huge canvas", lottie_test_document(100000, 100000, "30", 10)},
    };
    FrameSink sink;
    LottieServiceTask* task = lottie_service_task_alloc(service_, FrameSink::callback, &sink);
    // A good file first: a refused one afterwards must not leave the old one in place.
    const std::string good =
        put("good.json",
            lottie_test_document(LOTTIE_CANVAS_SIDE_MAX, LOTTIE_CANVAS_SIDE_MAX, "30", 10));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(lottie_service_task_set_source(task, good.c_str()));
        const std::string path =
            c.content.empty() ? "/ext/lottie_tests/absent.json" : put("bad.json", c.content);
        EXPECT_FALSE(lottie_service_task_set_source(task, path.c_str()));
        LottieServiceTaskInfo info = {};
        EXPECT_FALSE(lottie_service_task_get_info(task, &info));
        EXPECT_FALSE(lottie_service_task_start(task));
        EXPECT_FALSE(lottie_service_task_override_slot(task, "{}"));
    }
    lottie_service_task_free(task);
    EXPECT_EQ(sink.count(), 0u);
}

TEST_F(LottieService_, InfoAndStartWithoutSourceAreFalse) {
    FrameSink sink;
    LottieServiceTask* task = lottie_service_task_alloc(service_, FrameSink::callback, &sink);
    LottieServiceTaskInfo info = {7, 7, 7};
    EXPECT_FALSE(lottie_service_task_get_info(task, &info));
    EXPECT_EQ(info.canvas_width, 7);  // untouched
    EXPECT_FALSE(lottie_service_task_start(task));
    EXPECT_FALSE(lottie_service_task_override_slot(task, R"({"a":{"p":{"a":0,"k":1}}})"));
    lottie_service_task_free(task);
    EXPECT_EQ(sink.count(), 0u);
}

TEST_F(LottieService_, NoFrameAfterFreeOrNewSource) {
    // Playing tasks at 100 fps are freed, or given a new source, in the middle of playing: their
    // timers stop before their canvases go (ASan sees any frame rendered into a freed canvas), and
    // no callback follows. The witness on the same loop shows that time went on.
    const std::string fast = put("fast.json", lottie_test_document(32, 16, "100", 50));
    FrameSink freed, replaced, witness;
    LottieServiceTask* a = task_for(&freed, fast);
    LottieServiceTask* b = task_for(&replaced, fast);
    LottieServiceTask* w = task_for(&witness, fast);
    ASSERT_TRUE(lottie_service_task_start(a));
    ASSERT_TRUE(lottie_service_task_start(b));
    ASSERT_TRUE(freed.wait_for(3));
    ASSERT_TRUE(replaced.wait_for(3));
    lottie_service_task_free(a);
    ASSERT_TRUE(lottie_service_task_set_source(b, fast.c_str()));
    const size_t freed_count = freed.count(), replaced_count = replaced.count();
    ASSERT_TRUE(lottie_service_task_start(w));
    ASSERT_TRUE(witness.wait_for(6));
    EXPECT_EQ(freed.count(), freed_count);
    EXPECT_EQ(replaced.count(), replaced_count);
    // Freed right after start: the first frame, still pending on the loop, is not delivered.
    FrameSink early;
    LottieServiceTask* c = task_for(&early, fast);
    ASSERT_TRUE(lottie_service_task_start(c));
    lottie_service_task_free(c);
    const size_t witnessed = witness.count();
    ASSERT_TRUE(witness.wait_for(witnessed + 3));
    EXPECT_LE(early.count(), 1u);
    lottie_service_task_free(b);
    lottie_service_task_free(w);
}

}  // namespace
