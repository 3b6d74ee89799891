// Style lookup: precedence by state, local over shared, parts, inheritance, themes, classes.
#include "test_util.h"
#include "ui/theme.h"

namespace {

// Three shared styles: normal sets grey text and left padding 3, focused sets white text, disabled
// sets text opacity 127. Each test starts from them fresh.
class StyleTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        d = make_display(40, 20, ui_cf::L8);
        scr = ui_display_get_screen_active(d);
        ui_style_init(&normal);
        ui_style_init(&focused);
        ui_style_init(&disabled);
        ui_style_set_color(&normal, UI_PROP_TEXT_COLOR, ui_color_hex(0x666666));
        ui_style_set_num(&normal, UI_PROP_PAD_LEFT, 3);
        ui_style_set_color(&focused, UI_PROP_TEXT_COLOR, UI_COLOR_WHITE);
        ui_style_set_num(&disabled, UI_PROP_TEXT_OPA, 127);
    }
    // The base teardown runs first, then the styles are reset.
    void TearDown() override {
        UiTest::TearDown();
        ui_style_reset(&normal);
        ui_style_reset(&focused);
        ui_style_reset(&disabled);
    }
    ui_display* d;
    ui_obj* scr;
    ui_style normal, focused, disabled;
};

// Packs a colour into 0xRRGGBB for comparison with hex literals.
uint32_t hex(ui_color c) {
    return uint32_t(c.r) << 16 | c.g << 8 | c.b;
}

TEST_F(StyleTest, StateSpecificStylesWinWhateverTheOrder) {
    ui_obj* o = ui_obj_create(scr);
    ui_obj_add_style(o, &focused, UI_STATE_FOCUSED);
    ui_obj_add_style(o, &normal, 0);  // added later, but less specific
    struct {
        uint16_t state;
        uint32_t color;
        int32_t opa;
    } cases[] = {{0, 0x666666, 255},
                 {UI_STATE_FOCUSED, 0xFFFFFF, 255},
                 {UI_STATE_DISABLED, 0x666666, 255},
                 {UI_STATE_FOCUSED | UI_STATE_EDITED, 0xFFFFFF, 255}};
    // State is written directly so that style lookup is checked on its own. A state with no
    // matching style falls back to normal, and FOCUSED | EDITED still picks the focused style.
    for (auto c : cases) {
        o->state = c.state;
        EXPECT_EQ(hex(ui_obj_get_style_color(o, UI_PROP_TEXT_COLOR)), c.color) << c.state;
    }
    ui_obj_add_style(o, &disabled, UI_STATE_DISABLED);
    o->state = UI_STATE_DISABLED;
    // Once a DISABLED style exists, it supplies TEXT_OPA in that state.
    EXPECT_EQ(ui_obj_get_style_num(o, UI_PROP_TEXT_OPA), 127);
}

TEST_F(StyleTest, LocalValuesBeatSharedStylesAndRemoveRestores) {
    ui_obj* o = ui_obj_create(scr);
    ui_obj_add_style(o, &normal, 0);
    ui_obj_set_style_num(o, UI_PROP_PAD_LEFT, 9);
    ui_obj_add_style(o, &normal, 0);  // a shared style added after the local value
    // The local value wins even though normal, with 3, was added after it.
    EXPECT_EQ(ui_obj_get_style_num(o, UI_PROP_PAD_LEFT), 9);
    ui_obj_remove_style_all(o);
    // remove_style_all drops the local value too, leaving the default of 0.
    EXPECT_EQ(ui_obj_get_style_num(o, UI_PROP_PAD_LEFT), 0);
}

TEST_F(StyleTest, TextPropertiesInheritOthersDoNot) {
    ui_obj* p = ui_obj_create(scr);
    ui_obj_add_style(p, &normal, 0);
    ui_obj_set_style_font(p, &ui_font_bf_7x10);
    ui_obj* c = ui_label_create(p);
    // Text colour and font come from the parent; padding is not inherited.
    EXPECT_EQ(hex(ui_obj_get_style_color(c, UI_PROP_TEXT_COLOR)), 0x666666u);
    EXPECT_EQ(ui_obj_get_style_font(c), &ui_font_bf_7x10);
    EXPECT_EQ(ui_obj_get_style_num(c, UI_PROP_PAD_LEFT), 0);
    // a part without its own value takes the object's main part, then the parent
    EXPECT_EQ(hex(ui_obj_get_style_color(c, UI_PROP_TEXT_COLOR, UI_PART_SCROLLBAR)), 0x666666u);
}

TEST_F(StyleTest, ChangingASharedStyleRefreshesItsUsers) {
    ui_obj* o = ui_obj_create(scr);
    ui_obj_set_size(o, 10, 10);
    ui_obj_add_style(o, &normal, 0);
    ui_display_refresh(d);
    ui_style_set_num(&normal, UI_PROP_BG_OPA, 255);
    ui_style_set_color(&normal, UI_PROP_BG_COLOR, UI_COLOR_WHITE);
    ui_display_refresh(d);
    EXPECT_EQ(px(d, 5, 5), 0u);  // not told yet
    ui_style_changed(&normal);
    ui_display_refresh(d);
    EXPECT_EQ(px(d, 5, 5), 0xFFFFFFu);
}

struct ThemeData {
    ui_style screen, label;
    int applied;
};
// Counts calls, gives the parentless screen the background style, and gives any label the blue
// text style.
void theme_apply(ui_theme* t, ui_obj* obj) {
    auto* data = static_cast<ThemeData*>(t->user_data);
    data->applied++;
    if (!obj->parent) ui_obj_add_style(obj, &data->screen, 0);
    if (ui_obj_has_class(obj, &ui_label_class)) ui_obj_add_style(obj, &data->label, 0);
}

TEST_F(StyleTest, ThemeAppliesStylesByClassToNewObjects) {
    ThemeData data{};
    ui_style_init(&data.screen);
    ui_style_init(&data.label);
    ui_style_set_color(&data.screen, UI_PROP_BG_COLOR, ui_color_hex(0x102030));
    ui_style_set_num(&data.screen, UI_PROP_BG_OPA, 255);
    ui_style_set_color(&data.label, UI_PROP_TEXT_COLOR, ui_color_hex(0x0000FF));
    ui_theme theme{theme_apply, nullptr, &data, nullptr, nullptr, nullptr};
    // Setting the theme applies it to the existing screen, the first of the three counted calls.
    ui_display_set_theme(d, &theme);
    ui_obj* plain = ui_obj_create(scr);
    ui_obj* l = ui_label_create(plain);
    EXPECT_EQ(data.applied, 3);  // screen, object, label
    EXPECT_EQ(hex(ui_obj_get_style_color(l, UI_PROP_TEXT_COLOR)), 0x0000FFu);
    EXPECT_EQ(hex(ui_obj_get_style_color(scr, UI_PROP_BG_COLOR)), 0x102030u);
    // A plain object is neither a screen nor a label, so the theme adds no style to it.
    EXPECT_EQ(plain->style_count, 0);
    ui_deinit();  // objects go before the styles they use
    ui_style_reset(&data.screen);
    ui_style_reset(&data.label);
    // Restarted so the fixture continues with an initialised library.
    ui_init(nullptr);
}

// A label subclass declared with instance size 0; the test copies it and sets the size before
// creating from it.
const ui_class kDerived = {&ui_label_class, "derived", 0,       nullptr,
                           nullptr,         nullptr,   nullptr, nullptr};

int g_ctor_order;
// An object with an extra field; kCounting's instance size of sizeof(Counting) leaves room for
// that field.
struct Counting : ui_obj {
    int ctor_at;
};
// Records the creation order in the object's own field.
void counting_ctor(ui_obj* o) {
    static_cast<Counting*>(o)->ctor_at = ++g_ctor_order;
}
int g_dtor;
void counting_dtor(ui_obj*) {
    g_dtor++;
}
const ui_class kCounting = {&ui_obj_class, "counting", sizeof(Counting), counting_ctor,
                            counting_dtor, nullptr,    nullptr,          nullptr};

TEST_F(StyleTest, ClassChainConstructorsAndDestructors) {
    // Copied so the size can be set to the label's, giving the label part its room.
    static ui_class derived = kDerived;
    derived.instance_size = ui_label_class.instance_size;
    ui_obj* o = ui_obj_class_create(&derived, scr);
    EXPECT_TRUE(ui_obj_is_kind_of(o, &ui_label_class));
    EXPECT_TRUE(ui_obj_is_kind_of(o, &ui_obj_class));
    // has_class matches only the exact class, while is_kind_of walks the parent chain.
    EXPECT_FALSE(ui_obj_has_class(o, &ui_label_class));
    ui_label_set_text(o, "ok");  // the label part was constructed
    EXPECT_FALSE(ui_obj_is_kind_of(o, &ui_image_class));
    g_dtor = 0;
    ui_obj* parent = ui_obj_class_create(&kCounting, scr);
    ui_obj_class_create(&kCounting, parent);
    // Deleting the parent also destroys its child, so the destructor runs twice.
    ui_obj_delete(parent);
    EXPECT_EQ(g_dtor, 2);
}

// Increments the int given as the callback's user data.
void on_event(ui_event* e) {
    (*static_cast<int*>(e->user_data))++;
}

TEST_F(StyleTest, EventsReachTheirCallbacksAndUserDataIsKept) {
    int deleted = 0, focused = 0;
    ui_obj* o = ui_obj_create(scr);
    // The object's user data is separate from the callback's and is returned unchanged.
    ui_obj_set_user_data(o, &deleted);
    EXPECT_EQ(ui_obj_get_user_data(o), &deleted);
    ui_obj_add_event_cb(o, on_event, UI_EVENT_DELETE, &deleted);
    ui_obj_add_event_cb(o, on_event, UI_EVENT_FOCUSED, &focused);
    ui_obj_send_event(o, UI_EVENT_FOCUSED);
    EXPECT_EQ(focused, 1);
    // Deletion sends UI_EVENT_DELETE to the registered callback.
    ui_obj_delete(o);
    EXPECT_EQ(deleted, 1);
}

}  // namespace

namespace {

// Children reported to the parent, in the order the events arrive.
std::vector<ui_obj*> g_created;

void on_child_created(ui_event* e) {
    EXPECT_EQ(e->code, UI_EVENT_CHILD_CREATED);
    // The event's param is the new child.
    g_created.push_back(static_cast<ui_obj*>(e->param));
}

TEST_F(StyleTest, ParentsHearOfEachNewChildAfterItIsBuilt) {
    g_created.clear();
    ui_obj* parent = ui_obj_create(scr);
    ui_obj_add_event_cb(parent, on_child_created, UI_EVENT_CHILD_CREATED, nullptr);
    ui_obj* a = ui_obj_create(parent);
    ui_obj* label = ui_label_create(parent);
    ui_obj_create(a);  // a grandchild is its own parent's news, not this one's
    // Only the two direct children are reported, in creation order.
    ASSERT_EQ(g_created.size(), 2u);
    EXPECT_EQ(g_created[0], a);
    EXPECT_EQ(g_created[1], label);
    // The child is complete when the parent hears of it: its class and parent are set.
    EXPECT_TRUE(ui_obj_has_class(g_created[1], &ui_label_class));
    EXPECT_EQ(ui_obj_get_parent(g_created[1]), parent);
}

}  // namespace
