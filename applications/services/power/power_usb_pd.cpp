// The PD sink: interrupt handler, line changes, message parsing, requests and hard resets.
#include "power_usb_pd.h"

#include <atomic>
#include <cstring>

#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/mutex.h"
#include "mirt/core/record.h"
#include "mirt/core/semaphore.h"
#include "mirt/core/thread.h"
#include "mirt/core/timer.h"
#include "mirt_hal/ucpd.h"
#include "power.h"
#include "power_usb_pd_wire.h"

#define TAG "UsbPD"

namespace {

// Queue depth. The interrupt and the poll timer put with zero wait, so once the queue is full
// their events are dropped.
constexpr uint32_t kQueueLength = 16;
// Period of the poll timer. Each tick turns the Type-C detectors back on through the thread,
// because the interrupt turns them off after every line event.
constexpr uint32_t kCcPollMs = 500;
// Delay before a PPS request is repeated. handle_request restarts this one-shot timer on every PPS
// request, including the repeats, so the request recurs while PPS is selected.
constexpr uint32_t kPpsKeepAliveMs = 10000;
// Voltage reported in passive mode and after a line change. It is also the voltage requested as
// soon as source capabilities arrive.
constexpr uint32_t kDefaultVoltage = 5000;
// The PHY reports every transmission within a millisecond; a transmitter silent for this long
// is stuck and the message is dropped rather than the thread.
constexpr uint32_t kTxIdleWaitMs = 100;
// The source acknowledges within a millisecond and repeats a message it got no GoodCRC for; a
// message still unacknowledged after this long is taken as lost.
constexpr uint32_t kTxAckWaitMs = 30;
// Message interrupts, enabled by line_changed only while a line is attached and masked again by
// receiver_off.
constexpr uint32_t kMessageEvents = MirtHalUcpdEventRxOrdDet | MirtHalUcpdEventRxMsgEnd |
                                    MirtHalUcpdEventTxMsgSent | MirtHalUcpdEventTxMsgDisc;
// Detector events. They are the only status bits that lead to a CC state event.
constexpr uint32_t kTypeCEvents = MirtHalUcpdEventTypeCEvt1 | MirtHalUcpdEventTypeCEvt2;

// Events carried through the single queue. The interrupt, both timers and the public functions
// post them, and dispatch switches on them.
typedef enum : uint8_t {
    PdEventIdCCState = 0,
    PdEventIdRxDone = 1,
    PdEventIdRxError = 2,
    PdEventIdHrst = 3,
    PdEventIdCCPoll = 4,
    PdEventIdStart = 5,
    PdEventIdRequest = 6,
    PdEventIdPpsKeepAlive = 7,
} PdEventId;

// Queue element, sized by its largest member (rx_done). Only the union member that matches event
// is filled in.
typedef struct {
    PdEventId event;
    union {
        struct {
            uint8_t cc1;
            uint8_t cc2;
        } cc_state;
        struct {
            uint8_t ord_set_type;
            uint8_t size;
            uint8_t data[PD_MESSAGE_MAX];
        } rx_done;
        struct {
            uint32_t voltage_mv;
            uint32_t current_ma;
        } request_power;
    };
} PdMessage;

}  // namespace

// Sink state shared by the interrupt, the timers and the protocol thread. cc_line is 0 when no
// line is attached, otherwise 1 or 2. cc_line_level is that line's detector state and selects the
// passive current.
struct PowerUsbPd {
    MirtMessageQueue* message_queue;
    MirtTimer* cc_poll_timer;
    MirtTimer* pps_keep_alive_timer;
    MirtSemaphore* tx_idle_sem;
    MirtMutex* cap_mutex;
    PowerUsbPdCapability caps;
    uint8_t req_cap_id;
    uint32_t req_voltage;
    uint32_t req_current;
    uint8_t cc_line;
    uint8_t cc_line_level;
    uint8_t cc_irq_last;  // interrupt only
    PdMessage rx_msg;     // the receive DMA's buffer; interrupt only
    uint8_t rx_irq_ord_set;
    uint8_t tx_buf[PD_MESSAGE_MAX];
    uint8_t tx_len;
    // MessageID of the next message; advanced by the interrupt when the source acknowledges
    // the last one, so that a message sent right after never reuses the id.
    std::atomic<uint8_t> tx_msg_id;
    std::atomic<bool> tx_awaiting_ack;
    MirtSemaphore* tx_ack_sem;        // given when the awaited GoodCRC arrives
    std::atomic<uint8_t> src_rev_id;  // written by the interrupt, read by the thread
    // Hard resets counted since attach or start. handle_hard_reset falls back to passive mode on
    // the third one.
    uint8_t hrst_count;
    int8_t rx_last_msg_id;  // MessageID of the last message handled; -1 after a reset
    bool started;
    // True while a keep-alive request waits for its PS_RDY, so that this PS_RDY is not reported as
    // a new power level.
    bool pps_keep_alive;
    // Thread that called power_usb_pd_alloc. post_or_handle treats it as the protocol's own
    // thread.
    MirtThreadId owner;
    // Opened on first use by report.
    Power* power;
};

namespace {

// An interrupt cannot wait, so the put uses zero timeout.
void post_from_isr(PowerUsbPd* pd, const PdMessage& msg) {
    mirt_message_queue_put(pd->message_queue, &msg, 0);  // a full queue drops it
}

// The GoodCRC echoes the received MessageID, carries no objects and uses the source's revision.
// Taking the idle token with zero wait makes the thread's next send wait for this GoodCRC's
// TxMsgSent or TxMsgDisc.
void tx_goodcrc_from_isr(PowerUsbPd* pd, uint8_t msg_id) {
    uint8_t buf[2];
    pd_write_header(buf, pd_header(PdCtrlGoodCrc, 0, msg_id, pd->src_rev_id.load()));
    mirt_semaphore_acquire(pd->tx_idle_sem, 0);  // sent whether or not the transmitter was idle
    mirt_hal_ucpd_tx(buf, sizeof buf);
}

// Acknowledgement rule: source/DFP messages of the types the protocol acknowledges.
bool needs_goodcrc(PowerUsbPd* pd, uint16_t header) {
    // Only messages from the source are considered. As a side effect, the source's revision is
    // recorded here and used by every header sent afterwards.
    if (!pd_header_from_source(header)) return false;
    pd->src_rev_id = pd_header_revision(header);
    const uint8_t type = pd_header_type(header);
    // Messages without objects are acknowledged for types 2 to 24, and messages with objects for
    // types 1 to 12 or 15. For example, a control message of type 3 returns true, and a data
    // message of type 14 returns false.
    if (pd_header_objects(header) == 0) return type >= 2 && type <= 24;
    return (type >= 1 && type <= 12) || type == 15;
}

// A GoodCRC from the source for the message in flight.
void ack_received(PowerUsbPd* pd, uint16_t header) {
    // Only a plain GoodCRC from the source, with no objects and not extended, counts as an
    // acknowledgement.
    if (!pd_header_from_source(header) || pd_header_objects(header) != 0 ||
        pd_header_type(header) != PdCtrlGoodCrc || pd_header_extended(header)) {
        return;
    }
    const uint8_t id = pd_header_msg_id(header);
    // An acknowledgement nobody waits for, or one carrying another id, is ignored.
    if (!pd->tx_awaiting_ack.load() || id != pd->tx_msg_id.load()) return;
    // The id wraps in three bits: after 7 comes 0.
    pd->tx_msg_id = (id + 1) & 7;
    pd->tx_awaiting_ack = false;
    mirt_semaphore_release(pd->tx_ack_sem);
}

// Used on a new line and after a hard reset. The zero-wait acquire drains any leftover ack token,
// so the next send cannot mistake it for its own acknowledgement.
void reset_message_ids(PowerUsbPd* pd) {
    pd->tx_awaiting_ack = false;
    pd->tx_msg_id = 0;
    mirt_semaphore_acquire(pd->tx_ack_sem, 0);
}

// Services each pending status bit in a fixed order: line events, transmit completion, hard reset
// sent, ordered set detected, receive end, then hard reset received.
void ucpd_irq(void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    const uint32_t status = mirt_hal_ucpd_get_status();
    if (status & kTypeCEvents) {
        mirt_hal_ucpd_clear(status & kTypeCEvents);
        uint8_t cc1 = 0, cc2 = 0;
        mirt_hal_ucpd_get_cc_states(&cc1, &cc2);
        // The detectors stay off until the next poll event turns them on. This limits line events
        // to about one per poll period.
        mirt_hal_ucpd_set_typec_detectors(false);
        // Packs both states into one value, for example cc1 = 2 and cc2 = 0 gives 8. Only a change
        // from the last posted value is queued.
        const uint8_t word = static_cast<uint8_t>(cc1 * 4 + cc2);
        if (word != pd->cc_irq_last) {
            pd->cc_irq_last = word;
            PdMessage msg = {};
            msg.event = PdEventIdCCState;
            msg.cc_state.cc1 = cc1;
            msg.cc_state.cc2 = cc2;
            post_from_isr(pd, msg);
        }
    }
    if (status & (MirtHalUcpdEventTxMsgSent | MirtHalUcpdEventTxMsgDisc)) {
        // A discarded message frees the transmitter as a sent one does.
        mirt_hal_ucpd_clear(status & (MirtHalUcpdEventTxMsgSent | MirtHalUcpdEventTxMsgDisc));
        mirt_semaphore_release(pd->tx_idle_sem);
    }
    if (status & MirtHalUcpdEventHrstSent) mirt_hal_ucpd_clear(MirtHalUcpdEventHrstSent);
    if (status & MirtHalUcpdEventRxOrdDet) {
        mirt_hal_ucpd_clear(MirtHalUcpdEventRxOrdDet);
        // The ordered set is latched at frame start and attached to the message when the frame
        // ends.
        pd->rx_irq_ord_set = mirt_hal_ucpd_rx_ordered_set() & 0x7;
    }
    if (status & MirtHalUcpdEventRxMsgEnd) {
        mirt_hal_ucpd_clear(MirtHalUcpdEventRxMsgEnd | MirtHalUcpdEventRxOvr);
        // The DMA is stopped before the received size is read. It is restarted into the same
        // buffer at the end of this block, whether the frame was good or bad.
        mirt_hal_ucpd_rx_dma_stop();
        if (status & MirtHalUcpdStatusRxErr) {
            PdMessage msg = {};
            msg.event = PdEventIdRxError;
            post_from_isr(pd, msg);
        } else {
            pd->rx_msg.event = PdEventIdRxDone;
            pd->rx_msg.rx_done.ord_set_type = pd->rx_irq_ord_set;
            pd->rx_msg.rx_done.size = static_cast<uint8_t>(mirt_hal_ucpd_rx_size());
            const uint16_t header = pd_read_header(pd->rx_msg.rx_done.data);
            // The acknowledgement is matched before the queue put, so tracking the message in
            // flight does not depend on free room in the queue.
            if (pd->rx_msg.rx_done.size >= 2) ack_received(pd, header);
            const bool posted =
                mirt_message_queue_put(pd->message_queue, &pd->rx_msg, 0) == MirtStatusOk;
            // A GoodCRC is sent only for a message that was queued. A dropped message stays
            // unacknowledged, and the source repeats it.
            if (posted && pd->rx_msg.rx_done.size >= 2 && needs_goodcrc(pd, header)) {
                tx_goodcrc_from_isr(pd, pd_header_msg_id(header));
            }
        }
        mirt_hal_ucpd_rx_dma_start(pd->rx_msg.rx_done.data, sizeof pd->rx_msg.rx_done.data);
    }
    if (status & MirtHalUcpdEventRxHrstDet) {
        mirt_hal_ucpd_clear(MirtHalUcpdEventRxHrstDet);
        PdMessage msg = {};
        msg.event = PdEventIdHrst;
        post_from_isr(pd, msg);
    }
}

void report(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    // The power record is opened lazily on the first report.
    if (!pd->power) pd->power = static_cast<Power*>(mirt_record_open(RECORD_POWER));
    power_on_usb_pd_update(pd->power, voltage_mv, current_ma);
}

uint32_t passive_current(uint8_t level) {
    // Maps the detector level to a current: 2 gives 1500 mA, 3 gives 3000 mA, and any other level
    // gives 500 mA.
    return level == 2 ? 1500 : level == 3 ? 3000 : 500;
}

// Clears the capability list and the current selection and records the line. The mutex is needed
// because power_usb_pd_get_capabilities reads caps from other threads.
void set_caps_line(PowerUsbPd* pd, uint32_t passive) {
    mirt_check(mirt_mutex_acquire(pd->cap_mutex, MirtWaitForever) == MirtStatusOk);
    pd->caps.cc_line = pd->cc_line;
    pd->caps.passive_mode_current = passive;
    pd->caps.cap_number = 0;
    pd->caps.cap_id_current = 0;
    mirt_check(mirt_mutex_release(pd->cap_mutex) == MirtStatusOk);
}

void receiver_off() {
    mirt_hal_ucpd_set_rx_enabled(false);
    mirt_hal_ucpd_rx_dma_stop();
    // Masks only the message interrupts; the detector interrupts stay as they are.
    mirt_hal_ucpd_set_interrupts(mirt_hal_ucpd_get_interrupts() & ~kMessageEvents);
}

// When a line is attached, this selects it, restarts the message ids, assumes revision 2.0 until a
// source header says otherwise, and arms DMA and message interrupts. In either case it reports 5 V
// at the passive current, for example 3000 mA for level 3.
void line_changed(PowerUsbPd* pd) {
    uint32_t passive = 500;
    pd->rx_last_msg_id = -1;
    if (pd->cc_line) {
        mirt_hal_ucpd_select_cc(pd->cc_line);
        reset_message_ids(pd);
        pd->src_rev_id = PD_REVISION_2_0;
        mirt_hal_ucpd_rx_dma_start(pd->rx_msg.rx_done.data, sizeof pd->rx_msg.rx_done.data);
        mirt_hal_ucpd_set_interrupts(mirt_hal_ucpd_get_interrupts() | kMessageEvents);
        passive = passive_current(pd->cc_line_level);
    } else {
        receiver_off();
    }
    set_caps_line(pd, passive);
    report(pd, kDefaultVoltage, passive);
}

// The line rule: exactly one line with a non-zero state is attached.
void apply_line_rule(uint8_t cc1, uint8_t cc2, uint8_t* line, uint8_t* level) {
    if (cc1 && !cc2) {
        *line = 1;
        *level = cc1;
    } else if (cc2 && !cc1) {
        *line = 2;
        *level = cc2;
    } else {
        *line = 0;
        *level = 0;
    }
}

// Messages are dropped while no line is attached.
void send(PowerUsbPd* pd, uint8_t type, const uint32_t* objects, uint8_t count) {
    if (!pd->cc_line) return;
    // Waits up to kTxAckWaitMs for the previous message's GoodCRC, then stops waiting either way.
    // Without an acknowledgement tx_msg_id does not advance, so the next message reuses that id.
    if (pd->tx_awaiting_ack.load()) {
        mirt_semaphore_acquire(pd->tx_ack_sem, kTxAckWaitMs);
        pd->tx_awaiting_ack = false;
    }
    // Clears a token left by an acknowledgement that arrived after the timed wait gave up.
    mirt_semaphore_acquire(pd->tx_ack_sem, 0);
    if (mirt_semaphore_acquire(pd->tx_idle_sem, kTxIdleWaitMs) != MirtStatusOk) {
        MIRT_LOG_W(TAG, "Tx busy, message %u dropped", type);
        return;
    }
    // Layout: a 2-byte header followed by 4 bytes per object. One request object therefore gives a
    // 6-byte message.
    pd_write_header(pd->tx_buf,
                    pd_header(type, count, pd->tx_msg_id.load(), pd->src_rev_id.load()));
    for (uint8_t i = 0; i < count; i++) pd_write_object(&pd->tx_buf[2 + 4 * i], objects[i]);
    pd->tx_len = static_cast<uint8_t>(2 + 4 * count);
    // Set before transmitting, so that a GoodCRC arriving at once is matched by ack_received.
    pd->tx_awaiting_ack = true;
    mirt_hal_ucpd_tx(pd->tx_buf, pd->tx_len);
}

void send_not_supported(PowerUsbPd* pd) {
    // A revision 2.0 source is answered with Reject, a later revision with Not_Supported.
    send(pd, pd->src_rev_id.load() == PD_REVISION_2_0 ? PdCtrlReject : PdCtrlNotSupported, nullptr,
         0);
}

void stop_keep_alive(PowerUsbPd* pd) {
    mirt_timer_stop(pd->pps_keep_alive_timer);
    pd->pps_keep_alive = false;
}

// The first pass looks for a fixed capability with exactly the requested voltage and enough
// current. Only if none fits does the second pass look for a PPS range that contains the voltage.
// The loops do not stop early, so the last match in list order wins.
void handle_request(PowerUsbPd* pd, uint32_t voltage, uint32_t current) {
    const PowerUsbPdCap* chosen = nullptr;
    mirt_check(mirt_mutex_acquire(pd->cap_mutex, MirtWaitForever) == MirtStatusOk);
    for (size_t i = 0; i < pd->caps.cap_number; i++) {
        const PowerUsbPdCap& c = pd->caps.cap[i];
        if (c.is_fixed && c.voltage_max == voltage && c.current_max >= current) chosen = &c;
    }
    if (!chosen) {
        for (size_t i = 0; i < pd->caps.cap_number; i++) {
            const PowerUsbPdCap& c = pd->caps.cap[i];
            if (!c.is_fixed && c.voltage_min <= voltage && voltage <= c.voltage_max &&
                c.current_max >= current) {
                chosen = &c;
            }
        }
    }
    // A copy is taken so the mutex can be released before sending. If no capability fits, the
    // request is ignored and req_* keep their old values.
    const PowerUsbPdCap cap = chosen ? *chosen : PowerUsbPdCap{};
    mirt_check(mirt_mutex_release(pd->cap_mutex) == MirtStatusOk);
    if (!chosen) return;
    // A requested current of zero means the capability's maximum. For example, the 5000 mV, 0 mA
    // request from parse_capabilities asks for all that the 5 V object offers.
    if (current == 0) current = cap.current_max;
    pd->req_voltage = voltage;
    pd->req_current = current;
    pd->req_cap_id = cap.pdo_id;
    // A fixed request ends any keep-alive. A PPS request restarts the keep-alive timer after each
    // send.
    if (cap.is_fixed) {
        MIRT_LOG_D(TAG, "Request fixed cap %u", cap.pdo_id);
        stop_keep_alive(pd);
        const uint32_t rdo = pd_request_fixed(cap.pdo_id, current);
        send(pd, PdDataRequest, &rdo, 1);
    } else {
        MIRT_LOG_D(TAG, "Request PPS cap %u", cap.pdo_id);
        const uint32_t rdo = pd_request_pps(cap.pdo_id, voltage, current);
        send(pd, PdDataRequest, &rdo, 1);
        mirt_check(mirt_timer_start(pd->pps_keep_alive_timer, kPpsKeepAliveMs) == MirtStatusOk);
    }
}

// Objects follow the 2-byte header. pdo_id is the 1-based position in the source's list and
// survives skipped objects. For example, if the second object fails to parse, the third is stored
// at index 1 with pdo_id 3. Objects beyond POWER_USB_PD_CAPS_MAX are ignored.
void parse_capabilities(PowerUsbPd* pd, const uint8_t* data, uint8_t count) {
    mirt_check(mirt_mutex_acquire(pd->cap_mutex, MirtWaitForever) == MirtStatusOk);
    size_t stored = 0;
    for (uint8_t p = 0; p < count && stored < POWER_USB_PD_CAPS_MAX; p++) {
        PowerUsbPdCap cap = {};
        if (pd_parse_source_object(pd_read_object(&data[2 + 4 * p]), &cap.voltage_min,
                                   &cap.voltage_max, &cap.current_max, &cap.is_fixed)) {
            cap.pdo_id = static_cast<uint8_t>(p + 1);
            pd->caps.cap[stored++] = cap;
        }
    }
    pd->caps.cap_number = stored;
    mirt_check(mirt_mutex_release(pd->cap_mutex) == MirtStatusOk);
    // Each new capability list is answered at once with a 5 V request at full current.
    if (stored > 0) handle_request(pd, kDefaultVoltage, 0);
}

void handle_control(PowerUsbPd* pd, uint8_t type) {
    switch (type) {
        case PdCtrlGoodCrc:
            break;  // counted by the interrupt (ack_received)
        case PdCtrlAccept:
            mirt_check(mirt_mutex_acquire(pd->cap_mutex, MirtWaitForever) == MirtStatusOk);
            // The requested capability becomes current only once the source accepts it.
            pd->caps.cap_id_current = pd->req_cap_id;
            mirt_check(mirt_mutex_release(pd->cap_mutex) == MirtStatusOk);
            break;
        case PdCtrlPsRdy:
            // A keep-alive's PS_RDY confirms an unchanged level, so it is not reported again.
            if (pd->pps_keep_alive) {
                pd->pps_keep_alive = false;
            } else {
                report(pd, pd->req_voltage, pd->req_current);
            }
            break;
        case PdCtrlGetSinkCap: {
            // Advertises two fixed sink objects: 5 V and 9 V, each at 3 A.
            const uint32_t objects[2] = {pd_sink_fixed(5000, 3000), pd_sink_fixed(9000, 3000)};
            send(pd, PdDataSinkCapabilities, objects, 2);
            break;
        }
        default:
            send_not_supported(pd);
            MIRT_LOG_W(TAG, "Unsupported control msg %u", type);
            break;
    }
}

// Drops messages received while no line is attached, messages on other ordered sets, frames
// without a full header, and messages not from the source before anything is handled.
void handle_rx(PowerUsbPd* pd, const PdMessage& msg) {
    if (!pd->cc_line) return;
    if (msg.rx_done.ord_set_type != MirtHalUcpdOrderedSetSop) {
        MIRT_LOG_W(TAG, "Unknown Ordered Set type %u", msg.rx_done.ord_set_type);
        return;
    }
    const uint8_t size = msg.rx_done.size;
    if (size < 2) return;
    const uint16_t header = pd_read_header(msg.rx_done.data);
    if (!pd_header_from_source(header)) return;
    const uint8_t type = pd_header_type(header);
    const uint8_t count = pd_header_objects(header);
    // A GoodCRC carries the id of our own message, so it is kept out of duplicate detection.
    const bool goodcrc = count == 0 && type == PdCtrlGoodCrc && !pd_header_extended(header);
    if (!goodcrc) {
        // A repeat of a message already handled (its GoodCRC was lost): acknowledged again by
        // the interrupt, not handled again.
        if (pd_header_msg_id(header) == pd->rx_last_msg_id) return;
        pd->rx_last_msg_id = static_cast<int8_t>(pd_header_msg_id(header));
    }
    if (pd_header_extended(header)) {
        send_not_supported(pd);
        MIRT_LOG_W(TAG, "Unsupported ext msg %u", type);
        return;
    }
    if (count == 0) {
        handle_control(pd, type);
        return;
    }
    // Checks the received size against the object count. For example, 3 objects need 2 + 12 = 14
    // bytes.
    if (size < 2 + 4 * count) {
        MIRT_LOG_W(TAG, "Short msg %u: %u bytes for %u objects", type, size, count);
        return;
    }
    if (type == PdDataSourceCapabilities) {
        parse_capabilities(pd, msg.rx_done.data, count);
    } else {
        send_not_supported(pd);
        MIRT_LOG_W(TAG, "Unsupported data msg %u", type);
    }
}

// Leaves cc_line as it is but switches reception off and reports 5 V at the passive current.
// Nothing turns the receiver back on until a line change runs line_changed again.
void fallback_to_passive(PowerUsbPd* pd) {
    receiver_off();
    const uint32_t passive = passive_current(pd->cc_line_level);
    set_caps_line(pd, passive);
    report(pd, kDefaultVoltage, passive);
}

void handle_hard_reset(PowerUsbPd* pd) {
    // Requested power returns to the 5 V default, and the selected capability is cleared.
    pd->req_voltage = kDefaultVoltage;
    pd->req_current = 0;
    stop_keep_alive(pd);
    mirt_check(mirt_mutex_acquire(pd->cap_mutex, MirtWaitForever) == MirtStatusOk);
    pd->caps.cap_id_current = 0;
    mirt_check(mirt_mutex_release(pd->cap_mutex) == MirtStatusOk);
    // Both sides start their message counters again.
    reset_message_ids(pd);
    pd->rx_last_msg_id = -1;
    MIRT_LOG_W(TAG, "HRST");
    pd->hrst_count++;
    // The third hard reset in a row (count 3) switches to passive mode and restarts the count.
    if (pd->hrst_count > 2) {
        pd->hrst_count = 0;
        fallback_to_passive(pd);
        MIRT_LOG_W(TAG, "Fallback to passive mode");
    }
}

// Only a change of the attached line matters. A level change on the same line is ignored.
void handle_cc_state(PowerUsbPd* pd, uint8_t cc1, uint8_t cc2) {
    uint8_t line = 0, level = 0;
    apply_line_rule(cc1, cc2, &line, &level);
    if (line == pd->cc_line) return;
    pd->cc_line = line;
    pd->cc_line_level = level;
    MIRT_LOG_D(TAG, "CC change line:%u level:%u", line, level);
    stop_keep_alive(pd);
    pd->hrst_count = 0;
    pd->req_voltage = kDefaultVoltage;
    pd->req_current = 0;
    line_changed(pd);
    // Reception is turned on only after line_changed has armed the DMA and the interrupts.
    if (line) mirt_hal_ucpd_set_rx_enabled(true);
}

// Must run once, before any other event is useful. It initialises the hardware with ucpd_irq as
// the handler.
void handle_start(PowerUsbPd* pd) {
    mirt_check(!pd->started);
    mirt_hal_ucpd_init_sink(ucpd_irq, pd);
    // The detectors' first event is not waited for: the line states are read now, and the event,
    // when it comes, finds them unchanged.
    uint8_t cc1 = 0, cc2 = 0;
    mirt_hal_ucpd_get_cc_states(&cc1, &cc2);
    apply_line_rule(cc1, cc2, &pd->cc_line, &pd->cc_line_level);
    line_changed(pd);
    if (pd->cc_line) {
        // A hard reset makes an attached source restart negotiation from the start.
        mirt_hal_ucpd_tx_hard_reset();
        mirt_hal_ucpd_set_rx_enabled(true);
    }
    // The detectors stay off until the first poll tick, kCcPollMs later.
    mirt_hal_ucpd_set_typec_detectors(false);
    mirt_check(mirt_timer_start(pd->cc_poll_timer, kCcPollMs) == MirtStatusOk);
    pd->req_voltage = kDefaultVoltage;
    pd->req_current = 0;
    pd->started = true;
}

void on_cc_poll_timer(void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    PdMessage msg = {};
    msg.event = PdEventIdCCPoll;
    mirt_message_queue_put(pd->message_queue, &msg, 0);  // a missed poll is made up by the next
}

// Unlike the poll timer, this callback waits for room, so a keep-alive is never lost to a full
// queue.
void on_keep_alive_timer(void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    PdMessage msg = {};
    msg.event = PdEventIdPpsKeepAlive;
    mirt_check(mirt_message_queue_put(pd->message_queue, &msg, MirtWaitForever) == MirtStatusOk);
}

// Runs on the protocol thread, one event at a time. This is what keeps the state that is not
// atomic consistent without extra locking.
void dispatch(PowerUsbPd* pd, const PdMessage& msg) {
    switch (msg.event) {
        case PdEventIdCCState:
            handle_cc_state(pd, msg.cc_state.cc1, msg.cc_state.cc2);
            break;
        case PdEventIdRxDone:
            handle_rx(pd, msg);
            break;
        case PdEventIdRxError:
            MIRT_LOG_W(TAG, "Rx error");
            break;
        case PdEventIdHrst:
            handle_hard_reset(pd);
            break;
        case PdEventIdCCPoll:
            // Turns the detectors back on; the interrupt turns them off again after their next
            // event.
            mirt_hal_ucpd_set_typec_detectors(true);
            break;
        case PdEventIdStart:
            handle_start(pd);
            break;
        case PdEventIdRequest:
            // A new request supersedes a keep-alive still waiting for its PS_RDY: the next
            // PS_RDY is reported.
            pd->pps_keep_alive = false;
            handle_request(pd, msg.request_power.voltage_mv, msg.request_power.current_ma);
            break;
        case PdEventIdPpsKeepAlive:
            pd->pps_keep_alive = true;
            handle_request(pd, pd->req_voltage, pd->req_current);
            break;
    }
}

// From the protocol's own thread the message is handled at once: waiting for room in its own
// queue would wait forever.
void post_or_handle(PowerUsbPd* pd, const PdMessage& msg) {
    if (mirt_thread_get_current_id() == pd->owner) {
        dispatch(pd, msg);
        return;
    }
    // Other threads block until the queue has room.
    mirt_check(mirt_message_queue_put(pd->message_queue, &msg, MirtWaitForever) == MirtStatusOk);
}

}  // namespace

// The idle semaphore starts holding its token, meaning the transmitter is free; the ack semaphore
// starts empty. The caller's queue pointer receives the event queue so it can be attached to the
// event loop.
PowerUsbPd* power_usb_pd_alloc(MirtMessageQueue** pd_queue) {
    mirt_check(pd_queue);
    auto* pd = mirt_new_zeroed<PowerUsbPd>();
    pd->message_queue = mirt_message_queue_alloc(kQueueLength, sizeof(PdMessage));
    pd->cc_poll_timer = mirt_timer_alloc(on_cc_poll_timer, MirtTimerTypePeriodic, pd);
    pd->pps_keep_alive_timer = mirt_timer_alloc(on_keep_alive_timer, MirtTimerTypeOnce, pd);
    pd->tx_idle_sem = mirt_semaphore_alloc(1, 1);
    pd->tx_ack_sem = mirt_semaphore_alloc(1, 0);
    pd->cap_mutex = mirt_mutex_alloc(MirtMutexTypeNormal);
    pd->req_voltage = kDefaultVoltage;
    // Ensures the first detector reading is posted.
    pd->cc_irq_last = 0xFF;
    pd->rx_last_msg_id = -1;
    pd->src_rev_id = PD_REVISION_2_0;
    pd->caps.passive_mode_current = 500;
    pd->owner = mirt_thread_get_current_id();
    *pd_queue = pd->message_queue;
    return pd;
}

// Takes exactly one message per call and dispatches it on the calling thread.
void power_usb_pd_msg_handler(MirtEventLoopObject* object, void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    mirt_check(pd && object == pd->message_queue);
    PdMessage msg;
    mirt_check(mirt_message_queue_get(pd->message_queue, &msg, 0) == MirtStatusOk);
    dispatch(pd, msg);
}

void power_usb_pd_start(PowerUsbPd* pd) {
    mirt_check(pd);
    PdMessage msg = {};
    msg.event = PdEventIdStart;
    post_or_handle(pd, msg);
}

// Copies a snapshot under the mutex, so the caller never sees a list that is only half updated.
void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* caps) {
    mirt_check(pd && caps);
    mirt_check(mirt_mutex_acquire(pd->cap_mutex, MirtWaitForever) == MirtStatusOk);
    *caps = pd->caps;
    mirt_check(mirt_mutex_release(pd->cap_mutex) == MirtStatusOk);
}

// The request is handled later on the protocol thread, or at once when called from it. Nothing is
// returned, and a request that fits no capability is silently ignored.
void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    mirt_check(pd);
    PdMessage msg = {};
    msg.event = PdEventIdRequest;
    msg.request_power.voltage_mv = voltage_mv;
    msg.request_power.current_ma = current_ma;
    post_or_handle(pd, msg);
}

void power_usb_pd_free(PowerUsbPd* pd) {
    mirt_check(pd);
    mirt_timer_free(pd->cc_poll_timer);
    mirt_timer_free(pd->pps_keep_alive_timer);
    // The hardware is deinitialised only if handle_start ran.
    if (pd->started) mirt_hal_ucpd_deinit();
    mirt_message_queue_free(pd->message_queue);
    mirt_semaphore_free(pd->tx_idle_sem);
    mirt_semaphore_free(pd->tx_ack_sem);
    mirt_mutex_free(pd->cap_mutex);
    mirt_free(pd);
}
