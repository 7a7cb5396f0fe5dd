#include "rova/processor/Render.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>
#include <utility>

#include "rova/LargeBufferReuse.h"
#include "rova/Parallel.h"
#include "rova/kernels/RenderPool.h"
#include "rova/layers/AdjustmentLayer.h"
#include "rova/layers/ImageLayer.h"
#include "rova/layers/SourceSampling.h"
#include "rova/processor/BandPlan.h"

namespace rova::detail {
namespace {

constexpr int kBand = 16;  // rows per tile of the fused point passes
// The smallest buffer a render in bands keeps for the next band: the kernels' working rows of a
// band (sharpening's lightness around its pieces) are a megabyte or two at 96 MP.
constexpr size_t kKeptFromBytes = size_t(1) << 20;

struct Plan {
  BaseLayerPtr layer;
  const ImageLayer* image = nullptr;
  const AdjustmentLayer* adjustment = nullptr;
  uint64_t level = 0;
  bool active = false;  // enabled, and so are all its ancestors
  size_t end = 0;       // one past its subtree
  std::vector<std::unique_ptr<EffectKernel>> kernels;
  bool pointOnly = true;
  float opacity = 1, amount = 1;
  BlendModeType mode = kBlendNormal;
  MaskImagePtr mask;

  bool plain() const { return opacity == 1 && amount == 1 && mode == kBlendNormal && !mask; }
};

// Runs one job at a time on a thread of its own, made with the first job: a band's hand-over to the
// sink while the render makes the next band. wait() returns once the job under way is done, with
// whether every job so far succeeded (what a job threw is thrown there).
class BandWriter {
 public:
  BandWriter() = default;
  BandWriter(const BandWriter&) = delete;
  BandWriter& operator=(const BandWriter&) = delete;
  ~BandWriter() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Starts `job` once the one before is done; false (nothing started) when no thread could be had.
  bool start(std::function<bool()> job) {
    wait();
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        return false;
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = std::move(job);
    }
    changed_.notify_all();
    return true;
  }

  bool wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !job_; });
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    return ok_;
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return quit_ || job_; });
      if (!job_) return;
      lock.unlock();
      bool ok = false;
      std::exception_ptr failure;
      try {
        ok = job_();
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      ok_ = ok_ && ok;
      if (failure) failure_ = failure;
      job_ = nullptr;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<bool()> job_;
  bool ok_ = true, quit_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

class Renderer {
 public:
  explicit Renderer(const RenderRequest& rq) : rq_(rq) {}
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;
  // Kernels still being made use the members: they are finished before any goes.
  ~Renderer() {
    if (laterKernels_.valid()) laterKernels_.wait();
  }

  ImageDataRGBfPtr run() {
    if (!prepare()) return nullptr;
    ImageDataRGBfPtr base;
    if (!renderRange(0, plans_.size(), base) || !base || stopped()) return nullptr;
    // The picture that sets the canvas gives the result its transparency, read with the same
    // geometry as its colour; an opaque picture has no plane and costs nothing here.
    if (baseLayer_ && baseLayer_->pyramid()->hasAlpha()) {
      auto alpha = sampleLayerAlpha(*baseLayer_, true);
      if (!alpha || !base->setAlpha(std::move(alpha))) return nullptr;
    }
    if (ml_ || mt_ || mr_ || mb_) return base->copy({ml_, mt_, rq_.outputSize.width, rq_.outputSize.height});
    return base;
  }

  BandRender runInBands(int bandRows, const BandSink& sink, bool releaseSource) {
    releaseSource_ = releaseSource;
    if (!prepare()) return BandRender::Failed;
    band_ = std::max(8, bandRows);
    if (!streamable()) return BandRender::NotStreamable;
    // The first stage may set out (see startAhead) while the later layers' kernels are made.
    struct StopAhead {
      Renderer* r;
      ~StopAhead() { r->stopAhead(); }
    } stopAhead{this};
    startAhead();
    awaitKernels();
    addStages(staged_, plans_.size());
    // The bands' buffers are made and let go once a band: they are kept for the next band with their
    // pages in place, not mapped and cleared afresh each time.
    int widest = 0;
    for (const Stage& st : stages_) widest = std::max(widest, 2 * st.margin + st.step);
    const size_t window = size_t(band_ + widest) * size_t(buffer_.width) * sizeof(PixelRGB<float>);
    LargeBufferReuse reuse(8 * window, std::min(window / 4, kKeptFromBytes));
    const int first = mt_, last = mt_ + rq_.outputSize.height;
    // A render that reads its picture once hands a band over only when the picture's rows down to
    // the band's last row are released (so the sink may write over them): made bands wait here.
    struct Made {
      int y0, y1;
      ImageDataRGBfPtr rows;
    };
    std::deque<Made> waiting;
    // The sink takes a band (its file pixels) on a thread of its own while the stages make the next
    // one: their parallel loops share the cores instead of waiting for each other. One band at a
    // time, in order, all on one thread made once (a thread a band cost the loop a thread's making
    // between its bands).
    BandWriter writer;
    auto handOver = [&](int upTo) {
      while (!waiting.empty() && waiting.front().y1 <= upTo) {
        if (!writer.wait()) return false;
        auto band = std::make_shared<Made>(std::move(waiting.front()));
        waiting.pop_front();
        auto write = [this, &sink, band] { return sink(band->y0 - mt_, *band->rows, rq_.outputSize); };
        if (!writer.start(write) && !write()) return false;  // no thread to be had: on this one
      }
      return true;
    };
    for (int y0 = first; y0 < last; y0 += band_) {
      const int y1 = std::min(last, y0 + band_);
      ImageDataRGBfPtr rows = gather(int(stages_.size()) - 1, y0, y1, true);
      dropBelow(int(stages_.size()) - 1, y1);
      if (!rows || stopped()) return BandRender::Failed;
      if (ml_ || mr_) rows = rows->copy({ml_, 0, rq_.outputSize.width, y1 - y0});
      if (!rows) return BandRender::Failed;
      waiting.push_back({y0, y1, std::move(rows)});
      if (!handOver(releaseSource_ ? releasedAbove_.load() : last)) return BandRender::Failed;
    }
    // Every row the render reads has been read.
    if (stopped() || !handOver(last) || !writer.wait()) return BandRender::Failed;
    return BandRender::Done;
  }

 private:
  bool prepare() {
    if (rq_.layers.empty()) return false;
    auto bottom = std::dynamic_pointer_cast<ImageLayer>(rq_.layers.front());
    if (!bottom || !bottom->pyramid()) return false;

    // Requested output frame to canvas.
    outToCanvas_ = AffineTransform::scaling(float(1 / rq_.scale), float(1 / rq_.scale));
    outToCanvas_.append(AffineTransform::translation(float(rq_.region.x), float(rq_.region.y)));
    if (!rq_.crop.isNone()) outToCanvas_.append(rq_.crop.getAffineTransform().inverted());

    info_.scale = rq_.scale * bottom->getSourceImage()->source()->decodedScale();
    info_.canvasSize = rq_.canvas;
    info_.outputToCanvas = outToCanvas_;
    info_.canvasToSource = bottom->layerToCanvas(rq_.orientation).inverted();
    info_.isRaw = bottom->isRaw();
    info_.lowRes = rq_.lowRes;
    info_.quickPreview = rq_.quickPreview;
    info_.exportMode = rq_.exportMode;
    info_.interrupted = rq_.interrupted;
    info_.pool = rq_.pool;

    // Context for the region kernels, limited to the frame: a render of the whole frame has none,
    // whatever its kernels' margins.
    const double fx0 = rq_.region.x * rq_.scale, fy0 = rq_.region.y * rq_.scale;
    const double fx1 = (rq_.frame.width - rq_.region.right()) * rq_.scale;
    const double fy1 = (rq_.frame.height - rq_.region.bottom()) * rq_.scale;
    const bool wholeFrame = std::max({fx0, fy0, fx1, fy1}) + 1e-6 < 1;

    plan(wholeFrame);
    if (stopped()) return false;

    int margin = 0;
    if (!wholeFrame)
      for (auto& p : plans_)
        if (p.active)
          for (auto& k : p.kernels) margin += k->margin();
    ml_ = std::min(margin, int(std::floor(fx0 + 1e-6)));
    mt_ = std::min(margin, int(std::floor(fy0 + 1e-6)));
    mr_ = std::max(0, std::min(margin, int(std::floor(fx1 + 1e-6))));
    mb_ = std::max(0, std::min(margin, int(std::floor(fy1 + 1e-6))));
    ml_ = std::max(0, ml_), mt_ = std::max(0, mt_);
    buffer_ = {rq_.outputSize.width + ml_ + mr_, rq_.outputSize.height + mt_ + mb_};
    bufferToCanvas_ = AffineTransform::translation(float(-ml_), float(-mt_));
    bufferToCanvas_.append(outToCanvas_);
    return true;
  }

  // ---- The render in bands ----
  //
  // The whole render's buffer (the region and its margins) is made a band of rows at a time: the
  // layers become stages (a run of point-only layers one fused stage, a layer with region kernels one
  // stage of its own), and each stage makes its rows in chunks from the rows of the stage before,
  // reading its own margin above and below them (started on a multiple of its kernels' row step, so
  // coarse grids fall where the whole render's fall). A chunk is kept until the next stage has read
  // past it. So every row is made once by every stage, with only the stage's own margin made again
  // at each chunk, and no stage ever holds more than a chunk and its margins.
  struct Chunk {
    int y0 = 0, y1 = 0;  // the buffer's rows it holds
    int offset = 0;      // row of `data` that holds row y0
    ImageDataRGBfPtr data;
  };
  struct Stage {
    std::vector<const Plan*> run;  // point-only layers, fused
    const Plan* region = nullptr;  // or one layer with region kernels
    // A layer whose one region kernel keeps the rows it has read from band to band: it reads each
    // row of the stage before once, `margin` rows ahead of the rows it finishes.
    std::unique_ptr<RowStream> stream;
    int read = 0;  // rows [0, read) of the stage before have gone into the stream
    int margin = 0, step = 1;
    int made = 0;  // rows [0, made) of the buffer have been made
    std::deque<Chunk> chunks;
  };

  // Whether the layers go in bands (decideBands), from the bottom picture and what each layer above it
  // needs; not from their kernels, which above the first adjusting layer may still be in the making.
  bool streamable() {
    const ImageLayer& bottom = *plans_[0].image;  // prepare() found it
    BandPicture picture = bandPicture(&bottom);
    toSource_ = bufferToCanvas_;
    toSource_.append(bottom.layerToCanvas(rq_.orientation).inverted());
    const AffineTransform& m = toSource_;
    picture.atOwnSize = !geometry_ && m.a == 1 && m.d == 1 && m.b == 0 && m.c == 0 && m.tx == std::floor(m.tx) &&
                        m.ty == std::floor(m.ty);
    std::vector<StageNeed> needs;
    for (size_t i = 1; i < plans_.size(); i = plans_[i].active ? i + 1 : plans_[i].end) {
      const Plan& p = plans_[i];
      // A plain layer with sublayers works in place and its sublayers after it: the same chain.
      if (p.active)
        needs.push_back(p.image                        ? StageNeed::AnotherPicture
                        : !p.adjustment                ? StageNeed::Composite
                        : p.mask                       ? StageNeed::Mask
                        : p.end != i + 1 && !p.plain() ? StageNeed::BlendedSublayers
                                                       : StageNeed::Rows);
    }
    baseLayer_ = &bottom;
    return decideBands(picture, needs).bands;
  }

  // The stages of layers [from, to) (a run of point-only layers one stage, a layer with region
  // kernels one of its own), their kernels made, after those of the layers before them.
  void addStages(size_t from, size_t to) {
    for (size_t i = std::max<size_t>(from, 1); i < to;) {
      const Plan& p = plans_[i];
      if (!p.active) {
        i = p.end;
        continue;
      }
      ++i;
      if (p.kernels.empty()) continue;
      if (p.pointOnly) {
        if (stages_.empty() || stages_.back().region) stages_.emplace_back();
        stages_.back().run.push_back(&p);
        continue;
      }
      Stage& st = stages_.emplace_back();
      st.region = &p;
      for (auto& k : p.kernels) {
        st.margin += k->margin();
        st.step = std::lcm(st.step, std::max(1, k->rowStep()));
      }
      if (p.kernels.size() == 1 && (st.stream = p.kernels.front()->streamRows(buffer_.width, buffer_.height))) {
        st.margin = st.stream->lag();
        st.step = 1;
      }
    }
    staged_ = std::max(staged_, to);
  }

  // ---- The first stage ahead ----
  //
  // A first stage that streams the picture (noise reduction keeping its rows from band to band)
  // makes its chunks on a thread of its own, a few ahead of the stages after it: its parallel loops
  // and theirs fill each other's gaps on the cores instead of waiting in turn. It sets out as soon
  // as its own kernel is made, while the kernels of the layers above it (the picture's analysis)
  // are still being made.
  static constexpr size_t kChunksAhead = 2;
  struct Ahead {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Chunk> ready;
    bool failed = false, quit = false;
    std::thread thread;
  };

  void startAhead() {
    // The first layer with kernels, among those whose kernels are made already.
    size_t first = 1;
    const size_t made = std::min(plans_.size(), kernelsLaterFrom_);
    while (first < made && (!plans_[first].active || plans_[first].kernels.empty()))
      first = plans_[first].active ? first + 1 : plans_[first].end;
    if (first >= made) return;
    // The stages to come are added beside the thread: room for all of them now, so the first stays
    // where it is (the thread works on it alone, through this reference).
    stages_.reserve(plans_.size());
    addStages(1, first + 1);
    if (stages_.size() != 1 || !stages_[0].stream) return;
    ahead_ = std::make_unique<Ahead>();
    try {
      ahead_->thread = std::thread([this, &st = stages_[0]] { runAhead(st); });
    } catch (const std::system_error&) {  // no thread to be had: the stage is made in turn
      ahead_.reset();
    }
  }

  void runAhead(Stage& st) {
    Ahead& a = *ahead_;
    while (st.made < buffer_.height) {
      {
        std::unique_lock<std::mutex> lock(a.mutex);
        a.changed.wait(lock, [&] { return a.quit || a.ready.size() < kChunksAhead; });
        if (a.quit) return;
      }
      Chunk chunk;
      bool ok = false;
      try {
        ok = !stopped() && streamChunk(st, 0, chunk);
      } catch (const std::exception&) {
        ok = false;
      }
      std::lock_guard<std::mutex> lock(a.mutex);
      if (!ok) {
        a.failed = true;
        a.changed.notify_all();
        return;
      }
      a.ready.push_back(std::move(chunk));
      a.changed.notify_all();
    }
  }

  // The first stage's chunks taken from the thread ahead until its rows reach `upTo`.
  bool takeAhead(int upTo) {
    Ahead& a = *ahead_;
    Stage& st = stages_[0];
    while (taken_ < upTo) {
      std::unique_lock<std::mutex> lock(a.mutex);
      a.changed.wait(lock, [&] { return a.failed || !a.ready.empty() || stopped(); });
      if (a.ready.empty()) return false;
      taken_ = a.ready.front().y1;
      st.chunks.push_back(std::move(a.ready.front()));
      a.ready.pop_front();
      a.changed.notify_all();
    }
    return true;
  }

  void stopAhead() {
    if (!ahead_) return;
    {
      std::lock_guard<std::mutex> lock(ahead_->mutex);
      ahead_->quit = true;
      ahead_->changed.notify_all();
    }
    if (ahead_->thread.joinable()) ahead_->thread.join();
    ahead_.reset();
  }

  // Rows [a, b) of the bottom picture over the buffer.
  ImageDataRGBfPtr sourceRows(int a, int b) {
    AffineTransform toSource = toSource_;
    toSource.ty += float(a);
    return sampleSource(*baseLayer_->pyramid(), toSource, {buffer_.width, b - a}, nullptr, rq_.interrupted, {0, 0},
                        nullptr, nullptr);
  }

  // Rows [a, b) of stage s's output (s = -1: the picture), made as far as needed. `take`: the
  // caller is the rows' last reader, so a chunk that holds exactly them is handed over.
  // `then`, when given, is run over each piece of copied rows (the output's rows [r0, r1)) while
  // they are still in the cache; a chunk handed over as it is gets no call.
  using RowsFn = std::function<void(ImageDataRGBf& rows, int r0, int r1)>;
  ImageDataRGBfPtr gather(int s, int a, int b, bool take, const RowsFn& then = nullptr) {
    if (s < 0) return sourceRows(a, b);
    Stage& st = stages_[size_t(s)];
    if (!make(s, b)) return nullptr;
    while (!st.chunks.empty() && st.chunks.front().y1 <= a) st.chunks.pop_front();
    if (take && !st.chunks.empty() && st.chunks.front().y0 == a && st.chunks.front().y1 == b &&
        st.chunks.front().offset == 0 && st.chunks.front().data->height() == b - a) {
      ImageDataRGBfPtr rows = std::move(st.chunks.front().data);
      st.chunks.pop_front();
      return rows;
    }
    auto out = ImageDataRGBf::createUninitialized(buffer_.width, b - a, kColorProfileNative);
    if (!out) return nullptr;
    const size_t row = size_t(buffer_.width) * 3;
    for (const Chunk& c : st.chunks) {
      const int from = std::max(a, c.y0), to = std::min(b, c.y1);
      if (from >= to) continue;
      out->setColorProfileType(c.data->colorProfileType());
      parallelRows(to - from, bandPiece(), [&](int r0, int r1) {
        std::copy(c.data->floats() + size_t(from - c.y0 + c.offset + r0) * row,
                  c.data->floats() + size_t(from - c.y0 + c.offset + r1) * row,
                  out->floats() + size_t(from - a + r0) * row);
        if (then) then(*out, from - a + r0, from - a + r1);
      });
    }
    return out;
  }

  // Stage s's rows made up to `upTo` (at least), a chunk at a time.
  bool make(int s, int upTo) {
    Stage& st = stages_[size_t(s)];
    upTo = std::min(upTo, buffer_.height);
    if (s == 0 && ahead_) return takeAhead(upTo);
    while (st.made < upTo) {
      if (stopped()) return false;
      if (st.stream) {
        Chunk chunk;
        if (!streamChunk(st, s, chunk)) return false;
        st.chunks.push_back(std::move(chunk));
        continue;
      }
      const int c0 = st.made, c1 = std::min(buffer_.height, c0 + band_);
      Chunk chunk{c0, c1, 0, nullptr};
      if (!st.region) {
        // Point layers row by row, in place on rows nobody else reads. Rows that must be copied
        // first (a region stage's chunk, which holds its margins too) go through the layers piece
        // by piece as they are copied, not in a second pass over the band.
        std::atomic<bool> copied{false};
        chunk.data = gather(s - 1, c0, c1, true, [&](ImageDataRGBf& rows, int r0, int r1) {
          copied.store(true, std::memory_order_relaxed);
          pointRows(st.run, rows, r0, r1, c0);
        });
        if (!chunk.data || (!copied.load() && !pointRun(st.run, *chunk.data, c0)) || stopped()) return false;
      } else if (!regionChunk(st, s, c0, c1, chunk)) {
        return false;
      }
      // What the next stage reads from here on starts at its next chunk less its margin.
      st.chunks.push_back(std::move(chunk));
      st.made = c1;
      dropBelow(s - 1, st.region ? std::max(0, c1 - st.margin) / st.step * st.step : c1);
    }
    return true;
  }

  // Region stage s's rows [c0, c1), made from the rows of the stage before and their context.
  bool regionChunk(Stage& st, int s, int c0, int c1, Chunk& chunk) {
    const Plan& p = *st.region;
    // A layer of one region kernel that says a band needs none of the rows round it (the colour
    // layer's clip hold where nothing is near the clip, the tone layer's darkening where nothing
    // nears white) takes the band's rows alone: its context, several times the band's rows, is not
    // copied.
    ImageDataRGBfPtr band;  // the band's rows under the layer, when the kernel asked for them
    if (p.kernels.size() == 1 && p.kernels.front()->kind() == EffectKernelKind::Region &&
        !p.kernels.front()->readsContextOf([&] {
          if (!band) band = gather(s - 1, c0, c1, false);
          return band.get();
        })) {
      if (!band && !(band = gather(s - 1, c0, c1, false))) return false;
      ImageDataRGBfPtr below = p.plain() ? nullptr : band->copy();
      if (!p.plain() && !below) return false;
      p.kernels.front()->applyRegionRows(*band, 0, c1 - c0);
      chunk = {c0, c1, 0, std::move(band)};
      if (below) blendOver(*below, *chunk.data, 0, p);
      return !stopped();
    }
    const int a = std::max(0, c0 - st.margin) / st.step * st.step;
    const int b = std::min(buffer_.height, c1 + st.margin);
    ImageDataRGBfPtr window = gather(s - 1, a, b, false);
    if (!window) return false;
    // The rows under the layer, for its strength and blend.
    ImageDataRGBfPtr below = p.plain() ? nullptr : band ? band : window->copy({0, c0 - a, buffer_.width, c1 - c0});
    if (!p.plain() && !below) return false;
    // The rows each kernel must leave right: the chunk and what the layer's later kernels read.
    int after = st.margin;
    for (auto& k : p.kernels) {
      if (stopped()) return false;
      if (k->kind() == EffectKernelKind::Region) {
        after -= k->margin();
        k->applyRegionRows(*window, c0 - a - after, c1 - a + after);
      } else {
        const EffectKernel& kernel = *k;
        parallelRows(b - a, bandPiece(), [&](int y0, int y1) {
          for (int y = y0; y < y1; ++y) applyPoint(kernel, window->floats() + size_t(y) * buffer_.width * 3, a + y);
        });
      }
    }
    chunk = {c0, c1, c0 - a, std::move(window)};
    if (below) blendOver(*below, *chunk.data, chunk.offset, p);
    return true;
  }

  // The next chunk of stage s (`st`, which streams): the rows it finishes once it has read a chunk's
  // rows further.
  bool streamChunk(Stage& st, int s, Chunk& chunk) {
    const Plan& p = *st.region;
    const int c0 = st.made;
    int c1 = std::min(buffer_.height, c0 + band_);
    // A stream's last rows come out together, when it has read the last row: the chunk before them
    // takes them in.
    if (c1 + st.margin >= buffer_.height) c1 = buffer_.height;
    const int upTo = std::min(buffer_.height, c1 + st.margin), from = st.read;
    ImageDataRGBfPtr in = gather(s - 1, from, upTo, false);
    // The rows under the layer, for its strength and blend.
    ImageDataRGBfPtr below = p.plain() ? nullptr : gather(s - 1, c0, c1, false);
    chunk = {c0, c1, 0, ImageDataRGBf::createUninitialized(buffer_.width, c1 - c0, kColorProfileNative)};
    if (!in || !chunk.data || (!p.plain() && !below)) return false;
    chunk.data->setColorProfileType(in->colorProfileType());
    const size_t row = size_t(buffer_.width) * 3;
    if (!st.stream->advance(
            upTo, [&](int y) -> const float* { return in->floats() + size_t(y - from) * row; },
            [&](int y) { return chunk.data->floats() + size_t(y - c0) * row; }))
      return false;
    st.read = upTo;
    if (below) blendOver(*below, *chunk.data, 0, p);
    st.made = c1;
    dropBelow(s - 1, p.plain() ? upTo : c1);
    return true;
  }

  void dropBelow(int s, int y) {
    if (s < 0) {
      // The picture's rows above are read no more: a packed picture read once lets their memory go.
      if (releaseSource_)
        if (auto packed = baseLayer_->pyramid()->packed()) packed->releaseRowsAbove(y + int(toSource_.ty));
      if (y > releasedAbove_.load()) releasedAbove_.store(y);  // only the stage reading the picture stores
      return;
    }
    auto& chunks = stages_[size_t(s)].chunks;
    while (!chunks.empty() && chunks.front().y1 <= y) chunks.pop_front();
  }

  // A run of point-only layers over rows of the buffer starting at row y0, as fusedPass does.
  bool pointRun(const std::vector<const Plan*>& run, ImageDataRGBf& rows, int y0) {
    parallelRows(rows.height(), bandPiece(), [&](int r0, int r1) { pointRows(run, rows, r0, r1, y0); });
    return !stopped();
  }
  // Rows [r0, r1) of `rows` (whose row 0 is the buffer's row y0) through the run.
  void pointRows(const std::vector<const Plan*>& run, ImageDataRGBf& rows, int r0, int r1, int y0) {
    if (stopped()) return;
    const int w = buffer_.width;
    const bool blends = std::any_of(run.begin(), run.end(), [](const Plan* p) { return !p->plain(); });
    std::vector<float> tmp(blends ? size_t(w) * 3 : 0);
    for (int r = r0; r < r1; ++r) pointRow(run, rows.floats() + size_t(r) * w * 3, y0 + r, tmp, nullptr);
  }

  // A region layer's strength and blend over its rows: `content` (rows from `offset` on) over `below`.
  void blendOver(const ImageDataRGBf& below, ImageDataRGBf& content, int offset, const Plan& p) {
    const size_t row = size_t(buffer_.width) * 3;
    parallelRows(below.height(), bandPiece(), [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y) {
        float* c = content.floats() + size_t(offset + y) * row;
        const float* b = below.floats() + size_t(y) * row;
        if (p.amount < 1)
          for (size_t k = 0; k < row; ++k) c[k] = b[k] + (c[k] - b[k]) * p.amount;
        // The whole render blends the content over the rows below into those rows; here into the
        // content's, which hold them afterwards.
        std::vector<float> out(b, b + row);
        blendPixels(p.mode, out.data(), c, out.data(), buffer_.width, p.opacity, nullptr);
        std::copy(out.begin(), out.end(), c);
      }
    });
  }

  // Rows of a piece of a band's parallel loops: a band is a few dozen rows, and pieces of a whole
  // render's height would leave most cores without one.
  int bandPiece() const { return int(std::min<int64_t>(kBand, rowsPerPiece(buffer_.width))); }

  bool stopped() const { return rq_.interrupted && rq_.interrupted->load(std::memory_order_relaxed); }

  void plan(bool wholeFrame) {
    const size_t n = rq_.layers.size();
    plans_.resize(n);
    std::vector<size_t> parents;  // indices of the open ancestors
    for (size_t i = 0; i < n; ++i) {
      Plan& p = plans_[i];
      p.layer = rq_.layers[i];
      p.level = p.layer->level();
      while (!parents.empty() && plans_[parents.back()].level >= p.level) parents.pop_back();
      p.active = p.layer->isEnabled() && (parents.empty() || plans_[parents.back()].active);
      parents.push_back(i);
      p.image = dynamic_cast<const ImageLayer*>(p.layer.get());
      p.adjustment = dynamic_cast<const AdjustmentLayer*>(p.layer.get());
      p.opacity = p.layer->opacity();
      p.amount = std::clamp(p.layer->getEffectAmount(), 0.f, 1.f);
      p.mode = p.layer->blendMode();
      p.mask = p.layer->workingMask();
    }
    for (size_t i = 0; i < n; ++i) {
      size_t j = i + 1;
      while (j < n && plans_[j].level > plans_[i].level) ++j;
      plans_[i].end = j;
    }
    // An export of the whole frame makes the kernels of the layers above the first that adjusts
    // the picture while that one renders: the whole-picture analysis their effects ask for (about a
    // tenth of a second at 24 MP, much of it on one core) then runs beside that layer's work on every
    // core instead of before it. Kernels made from the picture itself (a noise estimate from its
    // pixels, a lens's geometry, which the reading of the picture takes) are made first, with those
    // of every layer below them, before the render reads the picture and works in its buffer; so is
    // the analysis image the later ones are made from.
    size_t split = n;
    if (info_.exportMode && wholeFrame) {
      size_t first = n, fromPicture = 0;
      for (size_t i = 0; i < n; ++i) {
        if (!plans_[i].active || !plans_[i].adjustment) continue;
        const auto& effects = plans_[i].adjustment->effects();
        if (!effects.empty() && first == n) first = i;
        for (auto& effect : effects)
          if (effect->makesKernelFromPicture()) fromPicture = i + 1;
      }
      if (first < n) split = std::max(first + 1, fromPicture);
    }
    for (size_t i = 0; i < split; ++i) makeKernels(plans_[i]);
    if (split == n) return dropAnalysisImages();
    for (size_t i = split; i < n; ++i)
      if (plans_[i].active && plans_[i].adjustment)
        for (auto& effect : plans_[i].adjustment->effects())
          if (auto context = effect->context()) context->analysisImage();
    try {
      laterKernels_ = std::async(std::launch::async, [this, split, n] {
        for (size_t i = split; i < n && !stopped(); ++i) makeKernels(plans_[i]);
        dropAnalysisImages();
      });
      kernelsLaterFrom_ = split;
    } catch (const std::system_error&) {  // no thread to be had: here, now
      for (size_t i = split; i < n; ++i) makeKernels(plans_[i]);
      dropAnalysisImages();
    }
  }

  void makeKernels(Plan& p) {
    if (!p.active || !p.adjustment) return;
    for (auto& effect : p.adjustment->effects()) {
      auto kernel = effect->makeKernel(info_);
      if (!kernel) continue;
      if (kernel->kind() == EffectKernelKind::Geometry) {
        // Geometry corrects the picture itself: it goes into the reading of the bottom layer.
        if (!geometry_) geometry_ = std::move(kernel);
        continue;
      }
      if (kernel->kind() == EffectKernelKind::Region) p.pointOnly = false;
      p.kernels.push_back(std::move(kernel));
    }
  }

  // An export renders the picture once: the analyses its effects asked for are made and kept, and
  // the analysis image they were made from need not sit beside the full-size picture.
  void dropAnalysisImages() {
    if (!info_.exportMode) return;
    for (auto& p : plans_)
      if (p.adjustment)
        for (auto& effect : p.adjustment->effects())
          if (auto context = effect->context()) context->dropAnalysisImage();
  }

  // The plan of layer i, its kernels made (waiting for those made beside the render).
  const Plan& planAt(size_t i) {
    if (i >= kernelsLaterFrom_) awaitKernels();
    return plans_[i];
  }
  void awaitKernels() {
    if (!laterKernels_.valid()) return;
    laterKernels_.get();  // rethrows what making them threw, as making them here would have
    kernelsLaterFrom_ = SIZE_MAX;
  }

  // The pixels of an image layer over the buffer.
  ImageDataRGBfPtr sampleLayer(const ImageLayer& layer, bool bottom) {
    AffineTransform toSource = bufferToCanvas_;
    toSource.append(layer.layerToCanvas(rq_.orientation).inverted());
    const Size origin{int(std::lround(rq_.region.x * rq_.scale)) - ml_,
                      int(std::lround(rq_.region.y * rq_.scale)) - mt_};
    ImageSource* consumable =
        bottom && rq_.consumeSource && layer.getSourceImage() ? layer.getSourceImage()->source().get() : nullptr;
    return sampleSource(*layer.pyramid(), toSource, buffer_, bottom ? geometry_.get() : nullptr, rq_.interrupted,
                        origin, rq_.pool, consumable);
  }

  ImageDataFPtr sampleLayerAlpha(const ImageLayer& layer, bool bottom) {
    AffineTransform toSource = bufferToCanvas_;
    toSource.append(layer.layerToCanvas(rq_.orientation).inverted());
    const Size origin{int(std::lround(rq_.region.x * rq_.scale)) - ml_,
                      int(std::lround(rq_.region.y * rq_.scale)) - mt_};
    return sampleSourceAlpha(*layer.pyramid(), toSource, buffer_, bottom ? geometry_.get() : nullptr, rq_.interrupted,
                             origin);
  }

  // Per-pixel alpha of a layer over the buffer: its mask, times (for pictures above the bottom) the
  // area its pixels cover and their own transparency. nullptr means 1 everywhere.
  ImageDataFPtr alphaFor(const Plan& p, bool coverage) {
    ImageDataFPtr own =
        coverage && p.image && p.image->pyramid()->hasAlpha() ? sampleLayerAlpha(*p.image, false) : nullptr;
    if (!p.mask && !coverage) return nullptr;
    auto alpha = ImageDataF::createUninitialized(buffer_.width, buffer_.height);
    if (!alpha) return nullptr;
    cv::Mat dst = asMat(*alpha);
    if (p.mask) {
      const AffineTransform& m = bufferToCanvas_;
      cv::Matx23d w(m.a, m.c, 0.5 * m.a + 0.5 * m.c + m.tx - 0.5, m.b, m.d, 0.5 * m.b + 0.5 * m.d + m.ty - 0.5);
      cv::warpAffine(asMat(*p.mask->data()), dst, w, dst.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                     cv::BORDER_CONSTANT, cv::Scalar(0));
    } else {
      dst.setTo(1.f);
    }
    if (coverage && p.image) {
      AffineTransform toLayer = bufferToCanvas_;
      toLayer.append(p.image->layerToCanvas(rq_.orientation).inverted());
      const Size s = p.image->getSourceImage()->size();
      parallelRows(buffer_.height, kBand, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          float* row = alpha->row(y);
          for (int x = 0; x < buffer_.width; ++x) {
            double u, v;
            toLayer.apply(x + 0.5, y + 0.5, u, v);
            if (u < 0 || v < 0 || u >= s.width || v >= s.height) row[x] = 0;
          }
          if (own)
            for (int x = 0; x < buffer_.width; ++x) row[x] *= own->row(y)[x];
        }
      });
    }
    return alpha;
  }

  // A copy of a whole buffer, made on every core (a layer with partial opacity or amount keeps the
  // pixels below it while its effects work).
  ImageDataRGBfPtr parallelCopy(const ImageDataRGBf& src) const {
    auto out = workBuffer(rq_.pool, {src.width(), src.height()}, src.colorProfileType());
    if (!out) return nullptr;
    parallelRows(src.height(), 32, [&](int y0, int y1) {
      std::copy(src.floats() + size_t(y0) * src.width() * 3, src.floats() + size_t(y1) * src.width() * 3,
                out->floats() + size_t(y0) * src.width() * 3);
    });
    return out;
  }

  void applyPoint(const EffectKernel& k, float* row, int y) const { k.applyRow(row, buffer_.width, -ml_, y - mt_); }

  // A run of point-only adjustment layers without sublayers: every layer over one band of rows
  // before the next band, so the pixels stay in cache.
  bool fusedPass(const std::vector<const Plan*>& run, ImageDataRGBf& base) {
    std::vector<ImageDataFPtr> alphas;
    for (auto* p : run) alphas.push_back(alphaFor(*p, false));
    const int w = buffer_.width;
    const bool blends = std::any_of(run.begin(), run.end(), [](const Plan* p) { return !p->plain(); });
    parallelRows(buffer_.height, kBand, [&](int y0, int y1) {
      if (stopped()) return;
      std::vector<float> tmp(blends ? size_t(w) * 3 : 0);
      for (int y = y0; y < y1; ++y) pointRow(run, base.floats() + size_t(y) * w * 3, y, tmp, &alphas);
    });
    return !stopped();
  }

  // Buffer row y through a run of point-only layers, in place (`tmp`: a row's room for the layers
  // that blend).
  void pointRow(const std::vector<const Plan*>& run, float* row, int y, std::vector<float>& tmp,
                const std::vector<ImageDataFPtr>* alphas) const {
    const int w = buffer_.width;
    for (size_t li = 0; li < run.size(); ++li) {
      const Plan& p = *run[li];
      if (p.plain()) {
        for (auto& k : p.kernels) applyPoint(*k, row, y);
        continue;
      }
      std::copy(row, row + size_t(w) * 3, tmp.begin());
      for (auto& k : p.kernels) applyPoint(*k, tmp.data(), y);
      if (p.amount < 1)
        for (size_t i = 0; i < tmp.size(); ++i) tmp[i] = row[i] + (tmp[i] - row[i]) * p.amount;
      const ImageDataFPtr* alpha = alphas ? &(*alphas)[li] : nullptr;
      blendPixels(p.mode, row, tmp.data(), row, w, p.opacity, alpha && *alpha ? (*alpha)->row(y) : nullptr);
    }
  }

  void blendInto(ImageDataRGBf& base, const ImageDataRGBf& content, const Plan& p, const ImageDataFPtr& alpha) {
    const int w = buffer_.width;
    parallelRows(buffer_.height, kBand, [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y)
        blendPixels(p.mode, base.floats() + size_t(y) * w * 3, content.floats() + size_t(y) * w * 3,
                    base.floats() + size_t(y) * w * 3, w, p.opacity, alpha ? alpha->row(y) : nullptr);
    });
  }

  bool renderRange(size_t begin, size_t end, ImageDataRGBfPtr& base) {
    size_t i = begin;
    while (i < end) {
      if (stopped()) return false;
      const Plan& p = planAt(i);
      const size_t subEnd = std::min(p.end, end);
      if (!p.active) {
        i = subEnd;
        continue;
      }
      if (p.image) {
        const bool bottom = !base;
        ImageDataRGBfPtr content = sampleLayer(*p.image, bottom);
        if (!content) return false;
        if (!renderRange(i + 1, subEnd, content)) return false;
        if (bottom) {
          base = content;
          baseLayer_ = p.image;
        } else {
          blendInto(*base, *content, p, alphaFor(p, true));
        }
        i = subEnd;
        continue;
      }
      if (!base) {  // nothing below to adjust
        i = subEnd;
        continue;
      }
      if (p.pointOnly && subEnd == i + 1) {
        std::vector<const Plan*> run;
        while (i < end) {
          const Plan& q = planAt(i);
          if (q.image || !q.pointOnly || std::min(q.end, end) != i + 1) break;
          if (q.active && !q.kernels.empty()) run.push_back(&q);
          ++i;
        }
        if (!run.empty() && !fusedPass(run, *base)) return false;
        continue;
      }
      // Region kernels or sublayers: the layer works on a whole buffer.
      ImageDataRGBfPtr content = p.plain() ? base : parallelCopy(*base);
      if (!content) return false;
      for (auto& k : p.kernels) {
        if (stopped()) return false;
        if (k->kind() == EffectKernelKind::Region) {
          k->applyRegion(*content);
        } else {
          const EffectKernel& kernel = *k;
          parallelRows(buffer_.height, kBand, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) applyPoint(kernel, content->floats() + size_t(y) * buffer_.width * 3, y);
          });
        }
      }
      if (content != base && p.amount < 1) {
        const size_t row = size_t(buffer_.width) * 3;
        parallelRows(buffer_.height, kBand, [&](int y0, int y1) {
          float* c = content->floats() + size_t(y0) * row;
          const float* b = base->floats() + size_t(y0) * row;
          const size_t count = size_t(y1 - y0) * row;
          for (size_t k = 0; k < count; ++k) c[k] = b[k] + (c[k] - b[k]) * p.amount;
        });
      }
      if (!renderRange(i + 1, subEnd, content)) return false;
      if (content != base) blendInto(*base, *content, p, alphaFor(p, false));
      i = subEnd;
    }
    return true;
  }

  const RenderRequest& rq_;
  std::vector<Plan> plans_;
  // The kernels of layers kernelsLaterFrom_ and above, made beside the render (see plan()).
  std::future<void> laterKernels_;
  size_t kernelsLaterFrom_ = SIZE_MAX;
  std::unique_ptr<EffectKernel> geometry_;
  const ImageLayer* baseLayer_ = nullptr;  // the picture the result starts from
  EffectRenderInfo info_;
  AffineTransform outToCanvas_, bufferToCanvas_;
  int ml_ = 0, mt_ = 0, mr_ = 0, mb_ = 0;
  Size buffer_;
  // The render in bands.
  std::vector<Stage> stages_;
  AffineTransform toSource_;
  int band_ = 0;
  bool releaseSource_ = false;
  std::atomic<int> releasedAbove_{0};  // the buffer's rows above this one are read no more
  size_t staged_ = 1;                  // the layers below this one have their stages
  std::unique_ptr<Ahead> ahead_;       // the first stage's thread, when it runs ahead
  int taken_ = 0;                      // the first stage's rows taken from it
};

}  // namespace

ImageDataRGBfPtr render(const RenderRequest& request) { return Renderer(request).run(); }

BandRender renderInBands(const RenderRequest& request, int bandRows, const BandSink& sink) {
  RenderRequest rq = request;
  rq.pool = nullptr;  // bands of changing heights: the pool keeps buffers of one size
  Renderer renderer(rq);
  rq.consumeSource = false;  // read a band at a time; with consumeSource the rows read go back as it goes
  return renderer.runInBands(bandRows, sink, request.consumeSource);
}

}  // namespace rova::detail
