// zlib's and ISA-L's inflate behind one face.
#include "io/inflater.h"

#include <zlib.h>

#ifdef VANTRO_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace {

class ZlibInflater final : public Inflater {
 public:
  ZlibInflater() = default;
  ~ZlibInflater() override {
    if (ready_) inflateEnd(&stream_);
  }
  ZlibInflater(const ZlibInflater&) = delete;
  ZlibInflater& operator=(const ZlibInflater&) = delete;

  const char* start_member(const std::uint8_t*, std::size_t) override {
    if (ready_) {
      inflateReset(&stream_);
    } else {
      // 15 + 16: a gzip wrapper, its header flags and both trailer checks.
      if (inflateInit2(&stream_, 15 + 16) != Z_OK) return "out of memory";
      ready_ = true;
    }
    return nullptr;
  }

  Step inflate(const std::uint8_t* in, std::size_t in_avail, std::uint8_t* out, std::size_t out_avail) override {
    stream_.next_in = const_cast<Bytef*>(in);
    stream_.avail_in = static_cast<uInt>(in_avail);
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(out_avail);
    const int ret = ::inflate(&stream_, Z_NO_FLUSH);
    Step step{in_avail - stream_.avail_in, out_avail - stream_.avail_out, ret == Z_STREAM_END, nullptr};
    switch (ret) {
      case Z_OK:
      case Z_STREAM_END:
      case Z_BUF_ERROR:  // no progress possible: more input is needed
        break;
      case Z_DATA_ERROR: step.error = stream_.msg != nullptr ? stream_.msg : "compressed data error"; break;
      case Z_MEM_ERROR: step.error = "out of memory"; break;
      default: step.error = "internal error: inflate stream corrupt"; break;
    }
    return step;
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

#ifdef VANTRO_HAVE_ISAL
const char* isal_error_text(int code) {
  switch (code) {
    case ISAL_INVALID_BLOCK: return "invalid deflate block";
    case ISAL_INVALID_SYMBOL: return "invalid deflate symbol";
    case ISAL_INVALID_LOOKBACK: return "invalid distance too far back";
    case ISAL_INVALID_WRAPPER: return "invalid gzip header";
    case ISAL_UNSUPPORTED_METHOD: return "unknown compression method";
    case ISAL_INCORRECT_CHECKSUM: return "CRC or length mismatch";
    case ISAL_NEED_DICT: return "deflate stream needs a dictionary";
    default: return "ISA-L inflate failed";
  }
}

class IsalInflater final : public Inflater {
 public:
  IsalInflater() : state_(new inflate_state()) { isal_inflate_init(state_.get()); }

  const char* start_member(const std::uint8_t* in, std::size_t avail) override {
    // zlib's inflate rejects reserved flag bits; ISA-L does not look at them.
    if (avail >= 4 && (in[3] & 0xe0) != 0) return "unknown header flags set";
    isal_inflate_reset(state_.get());
    state_->crc_flag = ISAL_GZIP;  // parse the gzip header, check CRC-32 and ISIZE
    return nullptr;
  }

  Step inflate(const std::uint8_t* in, std::size_t in_avail, std::uint8_t* out, std::size_t out_avail) override {
    inflate_state& st = *state_;
    st.next_in = const_cast<std::uint8_t*>(in);
    st.avail_in = static_cast<std::uint32_t>(in_avail);
    st.next_out = out;
    st.avail_out = static_cast<std::uint32_t>(out_avail);
    const int ret = isal_inflate(&st);
    return Step{in_avail - st.avail_in, out_avail - st.avail_out, st.block_state == ISAL_BLOCK_FINISH,
                ret == ISAL_DECOMP_OK ? nullptr : isal_error_text(ret)};
  }

 private:
  std::unique_ptr<inflate_state> state_;
};
#endif  // VANTRO_HAVE_ISAL

}  // namespace

std::unique_ptr<Inflater> make_inflater(GzipBackend backend) {
#ifdef VANTRO_HAVE_ISAL
  if (backend != GzipBackend::zlib) return std::make_unique<IsalInflater>();
#else
  (void)backend;  // isal or automatic without ISA-L: zlib
#endif
  return std::make_unique<ZlibInflater>();
}
