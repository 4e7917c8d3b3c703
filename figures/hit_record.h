#pragma once
// The hit record: what the last hit test found under the pointer and the
// state of the running mouse event. It lies in the interaction state of the
// OVMemory header. Hit testing and the mouse and keyboard code fill it; the
// handler runner writes the event, key, descriptor and data words before
// each handler; the standard variables and the handler-context builtins
// read it. A value field counts only while its flag bit is set.

#include <cstddef>
#include <cstdint>

namespace orv {

// Bits of HitRecord::flags.
enum HitFlag : int64_t {
    kHitX = 0x1,
    kHitX0 = 0x2,
    kHitX1 = 0x4,
    kHitY = 0x8,
    kHitY0 = 0x10,
    kHitY1 = 0x20,
    kHitZ0 = 0x40,
    kHitZ1 = 0x80,
    kHitQ = 0x100,
    kHitQComplex = 0x200,         // q is the pair (q, q2), a 1-by-2 row for _q
    kHitCommittedText = 0x400,
    kHitShift = 0x1000,
    kHitElementId = 0x2000,
    kHitElementIndex = 0x4000,
    kHitPointNumber = 0x8000,
    kHitWheelSteps = 0x10000,     // extraX, extraY hold the wheel steps
    kHitControlPress = 0x20000,   // a control took the press: no drag handlers
    kHitLegend = 0x40000,
    kHitOverviewDrag = 0x80000,   // the scale-overview rectangle is dragged
};

// 31 words; doubles unless the comment says otherwise.
struct HitRecord {
    int64_t subplotIndex;       // 0: subplot tested
    int64_t event;              // 1: handler event being run
    double pressX, pressY;      // 2, 3: pointer at the hit test, pixels
    double x, y;                // 4, 5: pointer at the hit test, data units
    double x0, y0;              // 6, 7: hit point of the element
    double z0;                  // 8
    double curPixelX, curPixelY;  // 9, 10: pointer during a drag, clamped
    double x1, y1;              // 11, 12: current position during a drag
    double z1;                  // 13
    double extraX, extraY;      // 14, 15: wheel steps, or legend offset
    double q, q2;               // 16, 17: kind-specific value
    int64_t committedText;      // 18: byte position of a committed text field's text in
                                //     the instance's element list (resolved when read)
    int64_t elementId;          // 19: -1 none
    int64_t elementIndex;       // 20: -1 none
    int64_t pointNumber;        // 21: -1 none
    uint8_t altScale;           // 22, byte 0: alternate y axis in force
    uint8_t reserved22;         //     byte 1
    uint16_t key;               //     bytes 2-3: key code of a keydown handler
    uint8_t reserved22b[4];     //     bytes 4-7
    int64_t descriptor;         // 23: fd of an import or export handler
    double controlGeometry[4];  // 24-27: payload of the pressed slider or button
    const uint8_t* dataBuffer;  // 28: data handed to an import handler
    int64_t dataLength;         // 29: its length in bytes (0 for an export)
    int64_t flags;              // 30: HitFlag bits
};

static_assert(sizeof(HitRecord) == 31 * 8, "the hit record is 31 words");
static_assert(offsetof(HitRecord, pressX) == 2 * 8);
static_assert(offsetof(HitRecord, z0) == 8 * 8);
static_assert(offsetof(HitRecord, curPixelX) == 9 * 8);
static_assert(offsetof(HitRecord, z1) == 13 * 8);
static_assert(offsetof(HitRecord, q2) == 17 * 8);
static_assert(offsetof(HitRecord, committedText) == 18 * 8);
static_assert(offsetof(HitRecord, elementId) == 19 * 8);
static_assert(offsetof(HitRecord, pointNumber) == 21 * 8);
static_assert(offsetof(HitRecord, altScale) == 22 * 8);
static_assert(offsetof(HitRecord, key) == 22 * 8 + 2);
static_assert(offsetof(HitRecord, descriptor) == 23 * 8);
static_assert(offsetof(HitRecord, controlGeometry) == 24 * 8);
static_assert(offsetof(HitRecord, dataBuffer) == 28 * 8);
static_assert(offsetof(HitRecord, flags) == 30 * 8);

// Clears the record: no flags, no element (ids and numbers -1), no text, no
// data, every value 0, subplot 0.
void clearHitRecord(HitRecord* record);

// True when every bit of required is set in the record's flags.
inline bool hitHas(const HitRecord* record, int64_t required) {
    return (record->flags & required) == required;
}

}  // namespace orv
