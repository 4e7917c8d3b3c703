/*
 * Routes an engine's writes on one descriptor into the file of the save in progress. Both hooks
 * find the channel in their data word, refuse other descriptors with a bad-file error, and answer
 * an I/O error while no file is set.
 */
#include "shell/save_channel.h"

namespace orv {

namespace {

int saveWriteHook(zem::EngineContext*, int64_t fd, const char* bytes, int64_t count, intptr_t data) {
    const SaveChannel* channel = reinterpret_cast<const SaveChannel*>(data);
    if (channel == nullptr || fd != channel->fd) return zem::kErrBadFileID;
    if (channel->file == nullptr) return zem::kErrIoErr;
    if (count > 0 && !channel->file->write(bytes, count)) return zem::kErrIoErr;
    return 0;
}

int saveBufferingHook(zem::EngineContext*, int64_t fd, uint8_t on, intptr_t data) {
    const SaveChannel* channel = reinterpret_cast<const SaveChannel*>(data);
    if (channel == nullptr || fd != channel->fd) return zem::kErrBadFileID;
    if (channel->file == nullptr) return zem::kErrIoErr;
    // Turning buffering on does nothing. Turning it off flushes, so a write that failed late still
    // reaches the save as an error.
    if (!on && !channel->file->flush()) return zem::kErrIoErr;
    return 0;
}

}  // namespace

const zem::BuiltinRecord* saveChannelTable(SaveChannel* channel) {
    const intptr_t data = reinterpret_cast<intptr_t>(channel);
    channel->table[0] = zem::makeHook("+write", nullptr);
    channel->table[0].function = reinterpret_cast<zem::AnyFn>(&saveWriteHook);
    channel->table[0].data = data;
    channel->table[0].minNargin = 1;  // LF line ends
    channel->table[1] = zem::makeHook("+iocbuffering", nullptr);
    channel->table[1].function = reinterpret_cast<zem::AnyFn>(&saveBufferingHook);
    channel->table[1].data = data;
    // The end mark must follow the last hook.
    channel->table[2] = zem::tableEnd();
    return channel->table;
}

}  // namespace orv
