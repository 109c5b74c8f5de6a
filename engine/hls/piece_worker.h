#pragma once
// A piece worker: takes the next pending piece, gets its key when it is encrypted (each key
// fetched once per download, shared through the key cache), fetches, decrypts and writes it to its
// own file in the pieces folder, counts it, and goes on until no piece is left. Transient failures
// are retried for the same piece with the engine's back-off; the work token ends the worker
// quietly.

#include <memory>

#include "engine/core/engine_error.h"
#include "engine/core/result.h"
#include "engine/hls/hls_work.h"

namespace vyk {

// Nothing when the pending list ran empty or the work token stopped the worker; otherwise the
// failure that ended it (its piece stays unfetched until the next run).
Result<void> hls_worker(const std::shared_ptr<HlsWork>& work);

}  // namespace vyk
