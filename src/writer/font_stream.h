// font_stream.h - a long font file compressed by the pool's workers from the moment it is
// added to a document, so that a write of the document finds its stream made.
//
// Adding a font whose file stream is at least kFontStreamThreshold bytes offers its
// compression to the worker pool as a source of one task, starting the pool if need be
// (never when the thread limit is 1). A worker makes the stream with the same encoder from
// the same bytes as the writer would, and the stream stays with the font until the
// document is released. A write takes it when it is made, waits for it while a worker is
// making it, and compresses the font file itself when no worker has taken it yet (the
// task is withdrawn then) or the worker could not get memory: the file is byte for byte the
// one that a write without workers makes. In the child of a fork, a stream that the
// parent's workers were still making is left to the child's writer.
#ifndef VELK_WRITER_FONT_STREAM_H
#define VELK_WRITER_FONT_STREAM_H

#include <cstddef>
#include <cstdint>

namespace velk::writer {

class FontStream;

// The shortest font file stream that is compressed ahead of the write.
constexpr size_t kFontStreamThreshold = 64 * 1024;

// Offers the compression of the length bytes at data, which stay unchanged until
// ReleaseFontStream; null when nothing was offered (a short stream, a thread limit of 1, no
// memory, no workers), and the write compresses the bytes itself.
FontStream *StartFontStream(const uint8_t *data, size_t length);

// For a write, which has cancellation disabled: true, with the stream (which stays the
// FontStream's) and its length, when a worker made it; false when the writer is to
// compress the bytes itself.
bool TakeFontStream(FontStream *stream, const uint8_t **data, int32_t *length);

// Withdraws the task, waits for a worker that is making the stream, and releases
// everything; null is ignored.
void ReleaseFontStream(FontStream *stream);

} // namespace velk::writer

#endif
