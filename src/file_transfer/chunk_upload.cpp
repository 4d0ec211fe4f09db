// SPDX-License-Identifier: MIT
#include "file_transfer/chunk_upload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "db/device_store.h"
#include "file_transfer/chunk_sender.h"
#include "file_transfer/transfer_registry.h"
#include "identity_auth/digest.h"
#include "os/file_descriptor.h"
#include "state/clock.h"
#include "state/log.h"
#include "state/text.h"
#include "state/trace.h"

namespace ombrelin::file_transfer {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Uploads one file in chunks that the receiver can resume. upload_file_chunked asks the receiver
// which chunks it holds, then stream_file runs a reader thread that hashes the missing chunks, a
// second thread that hashes the whole file, a progress thread, and a loop that starts the uploads.
// Chunks pass from reader to loop through the bounded ChunkQueue, and sealed ones borrow memory
// from a BufferPool. The finish request carries the whole-file digest, so it goes out only after
// the uploads, the reader and the hasher have succeeded. Cancelling is polled through the transfer
// registry by the transfer's id.
constexpr std::string_view kFinishFailed = "finish failed";
// The pieces in which the file is read for hashing.
constexpr std::size_t kHashPiece = 1 << 20;

// Exactly one source is set for a chunk the reader hands over: `data` when it will be sealed,
// `file` when it goes in plain. The digest is filled in for both.
struct ReadChunk {
  std::uint64_t index = 0;
  ChunkBuffer data;               // the bytes of a chunk to be sealed
  std::optional<FileBytes> file;  // or where the bytes of a chunk sent in plain are
  std::string digest;             // of the plain bytes, lower-case hex
};

// The hand-over between the reader and the sending loop. Either side may close it: the reader
// when it has no more chunks, the loop when it stops early (the reader's next push then fails).
class ChunkQueue {
 public:
  explicit ChunkQueue(std::size_t capacity) : capacity_(capacity) {}

  bool push(ReadChunk chunk) {
    std::unique_lock lock(mutex_);
    // Blocks while the queue is full, which limits how far the reader runs ahead and so how much
    // memory the sealed chunks take. A consumer that has left also ends the wait, or the reader
    // would hang here for good.
    changed_.wait(lock, [&] { return consumer_gone_ || chunks_.size() < capacity_; });
    if (consumer_gone_) return false;
    chunks_.push_back(std::move(chunk));
    changed_.notify_all();
    return true;
  }
  std::optional<ReadChunk> pop() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return producer_done_ || !chunks_.empty(); });
    // Chunks pushed before the producer closed are still handed out; nothing is returned only once
    // the queue is both closed and drained. An empty result therefore says that no more chunks
    // come, not that all were read well: the reader's own status tells that.
    if (chunks_.empty()) return std::nullopt;
    ReadChunk chunk = std::move(chunks_.front());
    chunks_.pop_front();
    changed_.notify_all();
    return chunk;
  }
  void close_producer() { close(producer_done_); }
  void close_consumer() { close(consumer_gone_); }
  bool consumer_gone() {
    std::lock_guard lock(mutex_);
    return consumer_gone_;
  }

 private:
  // The flag changes under the mutex, so a waiter cannot miss it between testing its condition and
  // falling asleep.
  void close(bool& flag) {
    std::lock_guard lock(mutex_);
    flag = true;
    changed_.notify_all();
  }

  std::size_t capacity_;
  std::mutex mutex_;
  // Serves both the wait for room and the wait for a chunk. Changes notify all waiters, and each
  // tests its own condition again.
  std::condition_variable changed_;
  std::deque<ReadChunk> chunks_;
  bool producer_done_ = false;
  bool consumer_gone_ = false;
};

// The done flag of the progress thread, which can wake it from its sleep.
class DoneFlag {
 public:
  void set() {
    std::lock_guard lock(mutex_);
    done_ = true;
    changed_.notify_all();
  }
  // Waits up to `period`; true once the flag is set.
  bool wait_for(std::chrono::milliseconds period) {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping too, so a flag set before the call returns true at
    // once.
    return changed_.wait_for(lock, period, [&] { return done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
};

std::string system_error_text(int error) {
  return std::strerror(error);
}

// Reads exactly the buffer's length at `offset`.
Status read_at(int fd, std::span<std::uint8_t> buffer, std::uint64_t offset) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    // pread takes the offset as an argument and leaves the descriptor's own position alone, so
    // threads can share one descriptor. It may give fewer bytes than asked, hence the loop: of 100
    // wanted, 60 may come first and then 40 from `offset` + 60.
    const ssize_t got = ::pread(fd, buffer.data() + filled, buffer.size() - filled,
                                static_cast<off_t>(offset + filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(system_error_text(errno));
    // End of file before the buffer is full: the file became shorter after its size was taken. The
    // transfer fails rather than send leftover bytes.
    if (got == 0) return fail("failed to fill whole buffer");
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

// The read-ahead advice is only a hint to the kernel, so its result is ignored; a failed open
// gives the system's error text.
Result<os::FileDescriptor> open_for_reading(const std::string& path) {
  os::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail(system_error_text(errno));
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return file;
}

// The digest of a chunk that is sent from the file, read through one small buffer: a chunk-sized
// buffer would be fresh memory, faulted in page by page, for the first chunks of every send.
Result<std::string> digest_in_file(const std::string& transfer_id, int file, const FileBytes& bytes,
                                   ChunkBuffer& piece) {
  Sha256 hasher;
  for (std::size_t done = 0; done < bytes.length;) {
    if (is_transfer_cancelled(transfer_id)) return fail(std::string(kTransferCancelled));
    // The piece must have a capacity above zero, or `done` would never advance. With 1 MiB pieces
    // a chunk of 2.5 MiB takes three rounds, the last of half a MiB.
    const std::size_t length = std::min(bytes.length - done, piece.capacity);
    const std::span<std::uint8_t> target(piece.bytes.get(), length);
    if (auto read = read_at(file, target, bytes.offset + done); !read) return read.failure();
    hasher.update(target);
    done += length;
  }
  return to_hex(hasher.finish());
}

// The chunk in memory with its digest, for sealing.
Result<ReadChunk> read_into_memory(int file, std::uint64_t index, const FileBytes& bytes,
                                   BufferPool& pool) {
  ChunkBuffer chunk = pool.take(bytes.length);
  if (auto read = read_at(file, chunk.span(), bytes.offset); !read) return read.failure();
  // Taken now because the upload thread later encrypts this same buffer in place, after which the
  // plain bytes are gone.
  std::string digest = sha256_hex(chunk.view());
  return ReadChunk{index, std::move(chunk), std::nullopt, std::move(digest)};
}

// The reader thread: the chunks the receiver lacks are hashed in order and go to the sending
// loop, so that an upload slot, once free, sends at once. Chunks to be sealed are read into
// memory; the others are sent from the file.
Status read_chunks(const std::string& transfer_id, int file, const ChunkLayout& layout,
                   const std::set<std::uint64_t>& resume, bool sealed, ChunkQueue& queue,
                   BufferPool& pool) {
  // Closes the queue on every way out, failures and exceptions included; otherwise the sending
  // loop would wait in pop for a chunk that never comes.
  struct CloseOnExit {
    ChunkQueue& queue;
    ~CloseOnExit() { queue.close_producer(); }
  } closing{queue};
  // Only plain chunks are hashed through this piece; sealed ones are read whole into pool buffers.
  ChunkBuffer piece = sealed ? ChunkBuffer{} : ChunkBuffer::of_size(kHashPiece);
  for (std::uint64_t index = 0; index < layout.chunk_count; ++index) {
    if (is_transfer_cancelled(transfer_id)) return fail(std::string(kTransferCancelled));
    // Without this look the reader would hash another whole chunk before a refused push told it
    // that sending has ended.
    if (queue.consumer_gone()) return fail("sending stopped");
    // Chunks the receiver holds are skipped before any read. Their bytes still enter the
    // whole-file digest, which hash_file computes on its own.
    if (resume.contains(index)) continue;
    const FileBytes bytes{file, index * layout.chunk_size, layout.length_of(index)};
    trace::Span reading("send.read", static_cast<std::int64_t>(index));
    // A placeholder failure, replaced in each of the three branches below.
    Result<ReadChunk> chunk = fail("unread");
    if (sealed) {
      chunk = read_into_memory(file, index, bytes, pool);
    } else if (auto digest = digest_in_file(transfer_id, file, bytes, piece)) {
      chunk = ReadChunk{index, {}, bytes, std::move(*digest)};
    } else {
      chunk = digest.failure();
    }
    if (!chunk) return chunk.failure();
    // Ended before the push, so that time spent waiting for room is traced as "send.queue_full"
    // and not as reading.
    reading.end();
    const trace::Span handing("send.queue_full", static_cast<std::int64_t>(index));
    if (!queue.push(std::move(*chunk))) return fail("sending stopped");
  }
  return {};
}

// The hashing thread: the whole file's SHA-256, read apart from the chunks (from the page cache
// the reader fills) so that neither waits for the other; the chunks the receiver holds are
// hashed too. A cancel is looked for before every piece: a resumed transfer may have gigabytes
// of held chunks to hash.
Result<std::string> hash_file(const std::string& transfer_id, const std::string& path,
                              std::uint64_t size, const std::atomic<bool>& stopped) {
  constexpr std::size_t kPiece = kHashPiece;
  // A descriptor of its own, independent of the one the reader and the uploads share.
  auto file = open_for_reading(path);
  if (!file) return file.failure();
  ChunkBuffer piece = ChunkBuffer::of_size(kPiece);
  Sha256 whole;
  for (std::uint64_t offset = 0; offset < size; offset += kPiece) {
    if (is_transfer_cancelled(transfer_id)) return fail(std::string(kTransferCancelled));
    // Set when sending or reading has failed. The future's destructor waits for this thread, so
    // without the check a failed transfer would linger until the whole file was hashed.
    if (stopped) return fail("sending stopped");
    const trace::Span hashing("send.hash_file", static_cast<std::int64_t>(offset / kPiece));
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - offset));
    const std::span<std::uint8_t> target(piece.bytes.get(), length);
    if (auto read = read_at(file->get(), target, offset); !read) return read.failure();
    whole.update(target);
  }
  return to_hex(whole.finish());
}

// Average bytes per second since `start`: 5,000,000 bytes after 2 s give 2,500,000. Elapsed time
// counts as at least 1 ms, which avoids a division by zero right after the start.
std::uint64_t speed_of(std::uint64_t counted, Clock::time_point start) {
  const double elapsed = std::max(std::chrono::duration<double>(Clock::now() - start).count(), 0.0);
  const double speed = std::round(static_cast<double>(counted) / std::max(elapsed, 0.001));
  if (!(speed > 0)) return 0;
  // The literal rounds to 2^64 as a double, and converting a value that large to a 64-bit integer
  // is undefined, so it is capped first.
  if (speed >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(speed);
}

void report_transfer_progress(const EventSink& emit, const std::string& transfer_id,
                              const std::string& file_name, std::uint64_t file_size,
                              Clock::time_point start,
                              const std::atomic<std::uint64_t>& transferred, DoneFlag& done) {
  // The wait comes before the first event, so a transfer shorter than one period reports nothing
  // from here. Setting the flag ends the sleep early.
  while (!done.wait_for(kProgressPeriod)) {
    const std::uint64_t counted = transferred.load();
    Json payload = progress_payload(transfer_id, file_name, counted, file_size, "transferring");
    payload["speed"] = speed_of(counted, start);
    emit(kTransferProgressEvent, payload);
  }
}

// What every step of one transfer shares.
struct Transfer {
  // References, not copies: the context and the request must outlive the transfer and the threads
  // it starts.
  const TransferContext& context;
  const UploadRequest& request;
  std::string id;
  std::string file_name;
  ChunkLayout layout;
};

// Asks the receiver to complete the file, in one attempt without retries. It has no body; the
// sizes, the chunk count and the digest in the headers describe the result. A reply is judged by
// the same rules as a chunk's.
Status send_finish_request(const Transfer& transfer, std::string_view file_sha256) {
  const UploadRequest& request = transfer.request;
  HttpHeaders headers{
      {"Content-Type", "application/octet-stream"},
      {"X-File-Name", percent_encode(transfer.file_name)},
      {"X-File-Size", std::to_string(transfer.layout.file_size)},
      {"X-Transfer-Id", transfer.id},
      {"X-Source-Device-Id", request.own_device_id},
      {"X-Request-Id", request_id()},
      {"X-Chunk-Size", std::to_string(transfer.layout.chunk_size)},
      {"X-Chunk-Count", std::to_string(transfer.layout.chunk_count)},
      {"X-File-Sha256", std::string(file_sha256)},
  };
  if (request.f2f_token) headers.push_back({"X-F2F-Token", *request.f2f_token});
  const TransferRequest finish{
      .host = request.ip,
      .port = request.port,
      .method = "POST",
      .path = kFinishPath,
      .headers = &headers,
      .timeout = finish_timeout(transfer.layout.file_size),
      .transfer_id = transfer.id,
  };
  const trace::Span posting("send.finish");
  auto reply = send_http_request(finish);
  if (!reply) return reply.failure();
  return judge_reply(*reply, kFinishFailed);
}

// The layout goes along because a chunk index has a meaning only for one chunk size: index 1
// starts at 1 MiB or at 4 MiB depending on it.
std::string offset_query_path(const Transfer& transfer) {
  const ChunkLayout& layout = transfer.layout;
  return std::string(kOffsetPath) + "?transferId=" + percent_encode(transfer.id) +
         "&deviceId=" + percent_encode(transfer.request.own_device_id) +
         "&fileSize=" + std::to_string(layout.file_size) +
         "&chunkSize=" + std::to_string(layout.chunk_size) +
         "&chunkCount=" + std::to_string(layout.chunk_count);
}

// The receiver's offset reply; a refusal that names its code fails with that code, so that an
// unbound sender learns it is unbound.
Result<Json> query_offset(const Transfer& transfer) {
  const UploadRequest& request = transfer.request;
  HttpHeaders headers{{"X-Source-Device-Id", request.own_device_id}};
  if (request.f2f_token) headers.push_back({"X-F2F-Token", *request.f2f_token});
  const std::string path = offset_query_path(transfer);
  const trace::Span querying("send.offset");
  const TransferRequest query{
      .host = request.ip,
      .port = request.port,
      .method = "GET",
      .path = path,
      .headers = &headers,
      .timeout = kOffsetTimeout,
  };
  auto reply = send_http_request(query);
  if (!reply) return reply.failure();
  // An unreadable body becomes null. With status 200 that is still a success, and the caller then
  // finds no held chunks in it and sends the whole file.
  const Json body = parse_json(reply->body).value_or(Json());
  if (reply->status == 200) return body;
  // The code is looked at before the status, so a 404 that names its own reason keeps it; only a
  // 404 without a code is reported as a missing route.
  const auto code = json_text(body, "code");
  if (code && !code->empty()) return fail(*code);
  if (reply->status == 404) return fail("ROUTE_NOT_FOUND");
  return fail("status check failed (" + std::to_string(reply->status) + ")");
}

// The starting value of the progress counter, so that a resumed transfer does not begin at zero.
// Each index is counted once because the set holds no duplicates.
std::uint64_t resumed_bytes(const std::set<std::uint64_t>& resume, const ChunkLayout& layout) {
  std::uint64_t bytes = 0;
  for (const std::uint64_t index : resume)
    bytes += layout.length_of(index);
  return bytes;
}

// Waits for the upload started first, even if a later one has already ended. An exception thrown
// in the upload thread comes out of get and is turned into a failure here.
Status join_oldest_upload(std::deque<std::future<Status>>& uploads) {
  std::future<Status> oldest = std::move(uploads.front());
  uploads.pop_front();
  try {
    return oldest.get();
  } catch (...) {
    return fail("chunk upload thread panicked");
  }
}

// Waits for every upload still running and drops its result; the failure worth reporting is
// already known by then.
void discard_uploads(std::deque<std::future<Status>>& uploads) {
  while (!uploads.empty())
    (void)join_oldest_upload(uploads);
}

// Waits while the transfer is paused; false when it is cancelled meanwhile.
bool wait_while_paused(const std::string& transfer_id) {
  while (is_transfer_paused(transfer_id)) {
    // Checked inside the loop, so a transfer cancelled while paused does not wait to be resumed
    // first.
    if (is_transfer_cancelled(transfer_id)) return false;
    std::this_thread::sleep_for(kPausePoll);
  }
  return true;
}

// Gathers all that an upload thread needs in one job. The chunk's buffer and digest are moved and
// the key is copied, while the counter and the pool are passed as pointers and must outlive the
// upload.
ChunkJob chunk_job(const Transfer& transfer, ReadChunk chunk, BufferPool& pool,
                   std::atomic<std::uint64_t>& transferred,
                   const std::optional<TransferEncryption>& encryption) {
  const UploadRequest& request = transfer.request;
  ChunkJob job;
  job.ip = request.ip;
  job.port = request.port;
  job.file_name = transfer.file_name;
  job.transfer_id = transfer.id;
  job.own_device_id = request.own_device_id;
  job.data = std::move(chunk.data);
  job.file = chunk.file;
  job.digest = std::move(chunk.digest);
  job.f2f_token = request.f2f_token;
  job.transferred = &transferred;
  job.file_size = transfer.layout.file_size;
  job.chunk_size = transfer.layout.chunk_size;
  job.chunk_count = transfer.layout.chunk_count;
  job.index = chunk.index;
  job.encryption = encryption;
  job.retry_step = transfer.context.retry_step;
  job.pool = &pool;
  return job;
}

// The chunks' key. With encryption on for the pair, keys that cannot be used fail the transfer
// rather than send the file in plain.
Result<std::optional<TransferEncryption>> encryption_for(const Transfer& transfer) {
  if (transfer.request.f2f_token) return std::nullopt;  // face-to-face chunks go in plain
  return e2e_setup_for_transfer(transfer.context.state, transfer.request.ip);
}

// The sending loop: takes each chunk from the reader and starts its upload, at most
// kUploadConcurrency in flight. Gives the first failure met.
Status send_chunks(const Transfer& transfer, ChunkQueue& queue, BufferPool& pool,
                   std::atomic<std::uint64_t>& transferred,
                   const std::optional<TransferEncryption>& encryption,
                   std::deque<std::future<Status>>& uploads) {
  while (true) {
    trace::Span waiting("send.wait_chunk");
    auto chunk = queue.pop();
    waiting.end();
    if (!chunk) break;
    // Pausing holds back only new uploads: those in flight go on, and the reader continues until
    // the queue is full.
    if (is_transfer_cancelled(transfer.id) || !wait_while_paused(transfer.id)) {
      return fail(std::string(kTransferCancelled));
    }
    trace::Span joining("send.wait_slot", static_cast<std::int64_t>(chunk->index));
    // A slot is freed before the next upload starts, so the limit is never exceeded, and a failed
    // upload is noticed here, before more chunks go out.
    while (uploads.size() >= kUploadConcurrency) {
      if (auto joined = join_oldest_upload(uploads); !joined) return joined;
    }
    joining.end();
    try {
      // An explicit async launch, since the default policy could put the upload off until get is
      // called and run the chunks one by one.
      uploads.push_back(
          std::async(std::launch::async, upload_chunk,
                     chunk_job(transfer, std::move(*chunk), pool, transferred, encryption)));
    } catch (const std::system_error& error) {
      return fail(std::string("cannot start upload thread: ") + error.what());
    }
  }
  // The queue is drained but uploads may still run, and their results decide whether the finish
  // request may be sent.
  while (!uploads.empty()) {
    if (auto joined = join_oldest_upload(uploads); !joined) return joined;
  }
  return {};
}

// Starts the threads, runs the sending loop on the calling thread, then takes everything down in a
// fixed order. Queue, pool, file and stop flag are declared before the reader and hasher futures,
// whose destructors wait for their threads, so these objects outlive their users on early returns
// too.
Status stream_file(const Transfer& transfer, const std::set<std::uint64_t>& resume) {
  trace::Span keys("send.keys");
  const auto encryption = encryption_for(transfer);
  keys.end();
  if (!encryption) return encryption.failure();
  // Both outlive the reader and the upload threads, which read the file and hold the buffers.
  const auto source = open_for_reading(transfer.request.file_path);
  if (!source) return source.failure();
  BufferPool pool;
  ChunkQueue queue(kChunkQueueCapacity);
  std::atomic<bool> sending_failed{false};
  std::future<Status> reader;
  std::future<Result<std::string>> hasher;
  std::future<void> progress;
  std::atomic<std::uint64_t> transferred{resumed_bytes(resume, transfer.layout)};
  DoneFlag done;
  try {
    hasher = std::async(std::launch::async, hash_file, std::cref(transfer.id),
                        std::cref(transfer.request.file_path), transfer.layout.file_size,
                        std::cref(sending_failed));
    reader = std::async(std::launch::async, read_chunks, std::cref(transfer.id), source->get(),
                        std::cref(transfer.layout), std::cref(resume), encryption->has_value(),
                        std::ref(queue), std::ref(pool));
  } catch (const std::system_error& error) {
    // The hasher may be running already; the flag makes it stop, so that the wait in its future's
    // destructor stays short.
    sending_failed = true;
    return fail(std::string("cannot start reader thread: ") + error.what());
  }
  const Clock::time_point start = Clock::now();
  try {
    progress =
        std::async(std::launch::async, report_transfer_progress, std::cref(transfer.context.emit),
                   std::cref(transfer.id), std::cref(transfer.file_name), transfer.layout.file_size,
                   start, std::cref(transferred), std::ref(done));
  } catch (const std::system_error&) {
    // Without a progress thread the transfer goes on without intermediate events.
  }

  // Owned here and not in send_chunks, so that uploads still in flight after an early failure can
  // be joined below.
  std::deque<std::future<Status>> uploads;
  const Status sent = send_chunks(transfer, queue, pool, transferred, *encryption, uploads);
  // Has to come before anything waits for the reader, which may be blocked in push on a full queue
  // after the loop stopped early.
  queue.close_consumer();
  if (!sent) sending_failed = true;
  done.set();
  // Joined explicitly because the counter and the done flag are declared after this future and
  // would be destroyed before it. It also keeps a late "transferring" event from following the
  // final one.
  if (progress.valid()) progress.wait();
  discard_uploads(uploads);
  if (!sent) return sent;
  // A cancel may arrive after the last chunk was accepted; without this check the finish request
  // would still go out.
  if (is_transfer_cancelled(transfer.id)) return fail(std::string(kTransferCancelled));

  Status read = fail("reader thread panicked");
  Result<std::string> digest = fail("hashing thread panicked");
  trace::Span hashing("send.wait_file_hash");
  try {
    // The loop also ends quietly when the reader gives up midway, so its status must be read
    // before the file counts as sent. If get throws, the failures set above stand.
    read = reader.get();
    if (!read) sending_failed = true;  // the hash of a file that cannot be read is no use
    digest = hasher.get();
  } catch (...) {
  }
  hashing.end();
  if (!read) return read;
  if (!digest) return digest.failure();
  return send_finish_request(transfer, *digest);
}

// Falls back to the mobile size when the database or the device list cannot be read, as
// chunk_size_for does for an unknown device.
std::uint64_t chunk_size_from_store(AppState& state, std::string_view ip) {
  return state.db
      .with([&](db::Connection& db) {
        auto devices = db::list_devices(db);
        return devices ? chunk_size_for(*devices, ip) : kMobileChunkSize;
      })
      .value_or(kMobileChunkSize);
}

}  // namespace

std::string transfer_file_name(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  // A path ending in a slash has no file name, and a name that changes under lossy decoding is not
  // valid UTF-8; neither can be sent as it is.
  if (name.empty() || utf8_lossy(name) != name) return "unknown";
  return name;
}

// The counter tells apart transfers begun in the same millisecond, and the process id tells apart
// two running processes.
std::string new_transfer_id() {
  static std::atomic<std::uint64_t> counter{0};
  return "transfer-" + std::to_string(now_millis()) + "-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1) + 1);
}

// The first device stored at the address decides. Mobile marks are tested before desktop ones, so
// a platform such as "Linux (Android)" gets the mobile size. The platform is tested ahead of the
// type within each group, and a device with no known mark counts as mobile.
std::uint64_t chunk_size_for(const Json& devices, std::string_view ip) {
  if (!devices.is_array()) return kMobileChunkSize;
  for (const Json& device : devices) {
    if (json_text(device, "ip") != ip) continue;
    const std::string platform = ascii_lower(json_text(device, "platform").value_or(""));
    const std::string kind = ascii_lower(json_text(device, "type").value_or(""));
    for (const auto* mobile : {"android", "ios"}) {
      if (platform.contains(mobile)) return kMobileChunkSize;
    }
    for (const auto* mobile : {"smartphone", "tablet"}) {
      if (kind.contains(mobile)) return kMobileChunkSize;
    }
    for (const auto* desktop : {"windows", "mac", "linux"}) {
      if (platform.contains(desktop)) return kDesktopChunkSize;
    }
    for (const auto* desktop : {"computer", "desktop", "laptop"}) {
      if (kind.contains(desktop)) return kDesktopChunkSize;
    }
    return kMobileChunkSize;
  }
  return kMobileChunkSize;
}

// Rounds up: 10 bytes in chunks of 4 give (10 + 3) / 4 = 3 chunks, and an empty file gives none.
// The chunk size must not be zero.
ChunkLayout ChunkLayout::of(std::uint64_t file_size, std::uint64_t chunk_size) {
  return {file_size, chunk_size, (file_size + chunk_size - 1) / chunk_size};
}

std::uint64_t ChunkLayout::length_of(std::uint64_t index) const {
  const std::uint64_t start = index * chunk_size;
  if (index + 1 < chunk_count) return chunk_size;
  // The last chunk takes what is left: with 10 bytes in chunks of 4, chunk 2 starts at 8 and has 2
  // bytes. An index past the end gives 0 instead of wrapping below zero.
  return file_size > start ? file_size - start : 0;
}

std::set<std::uint64_t> resume_set(const Json& offset_reply, const ChunkLayout& layout) {
  std::set<std::uint64_t> resume;
  if (!offset_reply.is_object()) return resume;
  // Only a non-negative integer that disagrees counts as a difference. A reply that leaves the key
  // out, or gives another type, is taken to use our layout.
  const auto differs = [&](std::string_view key, std::uint64_t ours) {
    const auto it = offset_reply.find(key);
    return it != offset_reply.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0 &&
           it->get<std::uint64_t>() != ours;
  };
  // Indexes counted in another layout would name other bytes, so on a mismatch nothing is resumed
  // and every chunk is sent.
  if (differs("chunkSize", layout.chunk_size) || differs("chunkCount", layout.chunk_count)) {
    return resume;
  }
  const auto received = offset_reply.find("receivedChunks");
  if (received == offset_reply.end() || !received->is_array()) return resume;
  for (const Json& element : *received) {
    if (!element.is_number_integer() || element.get<std::int64_t>() < 0) continue;
    const auto index = element.get<std::uint64_t>();
    // An index outside the layout is dropped, since it would distort the count of resumed bytes.
    // Repeated ones fall together in the set.
    if (index < layout.chunk_count) resume.insert(index);
  }
  return resume;
}

// The division drops the remainder: 100 MiB give 6 extra seconds, 21 s in all.
std::chrono::milliseconds finish_timeout(std::uint64_t file_size) {
  // 15 s, and one more second for every 16 MiB the receiver may have to verify.
  return std::chrono::milliseconds(15000) + std::chrono::seconds(file_size / (16ULL << 20));
}

void emit_transfer_progress(const EventSink& emit, std::string_view transfer_id,
                            std::string_view file_name, std::uint64_t transferred,
                            std::uint64_t total, std::string_view status,
                            std::optional<std::string_view> error) {
  Json payload = progress_payload(transfer_id, file_name, transferred, total, status);
  if (error) payload["error"] = *error;
  emit(kTransferProgressEvent, payload);
}

// Each early return gives the error text, along with the transfer id once one exists. No failure
// event is emitted here, so telling the windows of a failure is left to the caller.
UploadOutcome upload_file_chunked(const TransferContext& context, const UploadRequest& request) {
  const fs::path path(request.file_path);
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return {std::nullopt, "File not found"};
  const std::uint64_t file_size = fs::file_size(path, error);
  if (error) return {std::nullopt, error.message()};

  const trace::Span sending("send", static_cast<std::int64_t>(file_size));
  const std::string id = request.transfer_id.value_or(new_transfer_id());
  // An id handed in by the caller may have been cancelled before the upload began; then the
  // receiver is not contacted at all.
  if (is_transfer_cancelled(id)) return {id, std::string(kTransferCancelled)};
  record_transfer_peer(id, {request.ip, request.port});

  const std::uint64_t chunk_size = chunk_size_from_store(context.state, request.ip);
  // The size taken above fixes the layout for the whole transfer: bytes appended to the file later
  // are not sent.
  const Transfer transfer{context, request, id, transfer_file_name(request.file_path),
                          ChunkLayout::of(file_size, chunk_size)};
  log_out("[FileTransfer] Sending " + transfer.file_name + " (" + std::to_string(file_size) +
          " bytes, " + std::to_string(transfer.layout.chunk_count) + " x " +
          std::to_string(chunk_size >> 20) + " MiB, concurrency " +
          std::to_string(kUploadConcurrency) + ") to " + request.ip + ":" +
          std::to_string(request.port));
  emit_transfer_progress(context.emit, id, transfer.file_name, 0, file_size, "transferring");

  auto offset = query_offset(transfer);
  if (!offset) return {id, offset.error()};
  if (offset->is_object() && json_bool(*offset, "completed") == true) {
    // The receiver already assembled this transfer: nothing more to send, not even a finish,
    // which it would answer with a second "completed" of its own.
    log_out("[FileTransfer] " + id + ": the receiver already holds the whole file");
    emit_transfer_progress(context.emit, id, transfer.file_name, file_size, file_size, "completed");
    return {id, std::nullopt};
  }
  const std::set<std::uint64_t> resume = resume_set(*offset, transfer.layout);
  if (!resume.empty()) {
    log_out("[FileTransfer] Resuming " + id + ": the receiver holds " +
            std::to_string(resume.size()) + " of " + std::to_string(transfer.layout.chunk_count) +
            " chunks");
  }

  // An empty file has no chunks, so no threads are started and the finish request goes out alone,
  // with the digest of zero bytes.
  const Status sent = file_size == 0 ? send_finish_request(transfer, sha256_hex(ByteView()))
                                     : stream_file(transfer, resume);
  if (!sent) return {id, sent.error()};
  emit_transfer_progress(context.emit, id, transfer.file_name, file_size, file_size, "completed");
  return {id, std::nullopt};
}

}  // namespace ombrelin::file_transfer
