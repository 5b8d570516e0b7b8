// write_call.h - what one VELK_WriteFile call holds, kept in the call's own frame.
#ifndef VELK_WRITER_WRITE_CALL_H
#define VELK_WRITER_WRITE_CALL_H

#include "writer/contents_prefetch.h"
#include "writer/output_stream.h"

#include <new>

namespace velk::writer {

// What a write holds that is given back when its thread is cancelled in it
// (write_file.cpp): the stream, with the blocks that it holds, and the pages offered to
// the workers. Everything lives here, in the exported call's frame, since a cancellation's
// unwinding leaves the frames of the pass below it before the cleanup runs.
struct WriteCall {
  OutputStream out;
  // The pass's prefetch while it lives (null otherwise), made in the room below.
  ContentsPrefetch *prefetch = nullptr;
  alignas(ContentsPrefetch) unsigned char prefetchRoom[sizeof(ContentsPrefetch)];
};

// Writes doc as a PDF file at path in call's stream: VELK_OK, or VELK_ERR_HANDLE on every
// failure (the stream closed, the partial file left).
int32_t WriteTo(WriteCall &call, document::Document &doc, const char *path);

} // namespace velk::writer

#endif
