/*
 * Serialises an OCSort tracker to bytes and restores it. The layout is a header, the id and frame
 * counters, every track grouped by class, and a checksum of all earlier bytes. Writer and Reader
 * share one visit function per type, so fields are written and read in the same order. Values
 * travel as raw host bytes, hence the byte-order and float marks. Loading fills a local map and
 * hands it to the tracker only after every check passes.
 */
#include "tracker_state.h"

#include <Eigen/Dense>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavrin_python {

namespace {

using ocsort::KalmanBoxTracker;
using ocsort::KalmanFilterNew;
using ocsort::OCSort;

// Version 1 of the layout; the second word tells a machine of another byte order or float
// format from a damaged file.
constexpr char kMagic[8] = {'T', 'V', 'R', 'N', 'S', 'T', 'A', '1'};
// All eight bytes differ, so the value reads back unchanged only on a machine with the same byte
// order.
constexpr std::uint64_t kByteOrderMark = 0x0102030405060708ull;
constexpr float kFloatMark = 1.5f;

// FNV-1a over the payload: bytes cut short or altered are refused before anything is used.
std::uint64_t checksum(const char* data, std::size_t size) {
    // The hash also covers the magic and the marks, since both save_state and load_state hash
    // every byte before the trailing sum.
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < size; ++i) {
        h ^= static_cast<unsigned char>(data[i]);
        h *= 1099511628211ull;
    }
    return h;
}

// Every field of a filter or a track, in one order for writing and reading (defined below).
template <typename Io, typename Filter>
std::enable_if_t<std::is_same_v<std::remove_const_t<Filter>, KalmanFilterNew>> visit(Io& io, Filter& f);
template <typename Io, typename Track>
std::enable_if_t<std::is_same_v<std::remove_const_t<Track>, KalmanBoxTracker>> visit(Io& io, Track& t);

template <typename T>
constexpr bool is_eigen_v = std::is_base_of_v<Eigen::MatrixBase<std::decay_t<T>>, std::decay_t<T>>;

class Writer {
public:
    template <typename T>
    void operator()(const T& v) {
        if constexpr (std::is_arithmetic_v<T>) {
            out_.append(reinterpret_cast<const char*>(&v), sizeof v);
        } else if constexpr (is_eigen_v<T>) {
            (*this)(static_cast<std::int64_t>(v.rows()));
            (*this)(static_cast<std::int64_t>(v.cols()));
            // Coefficients are copied in storage order as floats, so only float matrices fit this
            // layout. The shape written before them lets the reader resize dynamic matrices.
            out_.append(reinterpret_cast<const char*>(v.data()), sizeof(float) * static_cast<std::size_t>(v.size()));
        } else {
            visit(*this, v);
        }
    }
    template <typename T>
    void operator()(const std::vector<T>& items) {
        (*this)(static_cast<std::uint64_t>(items.size()));
        for (const T& item : items) (*this)(item);
    }
    template <typename K, typename V>
    void operator()(const std::map<K, V>& items) {
        (*this)(static_cast<std::uint64_t>(items.size()));
        for (const auto& [key, value] : items) {
            (*this)(key);
            (*this)(value);
        }
    }
    // Only the filter pointed to is written, with no null marker. The reader gives every pointer a
    // filter of its own.
    void operator()(const std::shared_ptr<KalmanFilterNew>& filter) { visit(*this, *filter); }

    std::string& bytes() { return out_; }

private:
    std::string out_;
};

class Reader {
public:
    Reader(const char* data, std::size_t size) : data_(data), left_(size) {}

    template <typename T>
    void operator()(T& v) {
        if constexpr (std::is_arithmetic_v<T>) {
            std::memcpy(&v, take(sizeof v), sizeof v);
        } else if constexpr (is_eigen_v<T>) {
            const std::int64_t rows = count(), cols = count();
            constexpr Eigen::Index kRows = T::RowsAtCompileTime, kCols = T::ColsAtCompileTime;
            // Fixed-size dimensions must match exactly, while dynamic ones take whatever was
            // saved.
            if ((kRows != Eigen::Dynamic && rows != kRows) || (kCols != Eigen::Dynamic && cols != kCols))
                fail("a matrix of the wrong shape");
            const std::uint64_t floats_left = left_ / sizeof(float);
            // Dividing instead of multiplying rows by cols keeps huge saved counts from
            // overflowing. With 20 bytes left (5 floats), 2 rows of 3 columns fail because 3 > 5 /
            // 2 = 2.
            if (rows != 0 && static_cast<std::uint64_t>(cols) > floats_left / static_cast<std::uint64_t>(rows))
                fail("cut short");
            v.resize(rows, cols);
            std::memcpy(v.data(), take(sizeof(float) * static_cast<std::size_t>(rows * cols)),
                        sizeof(float) * static_cast<std::size_t>(rows * cols));
        } else {
            visit(*this, v);
        }
    }
    template <typename T>
    void operator()(std::vector<T>& items) {
        const std::int64_t n = count();
        items.clear();
        for (std::int64_t i = 0; i < n; ++i) (*this)(items.emplace_back());
    }
    template <typename K, typename V>
    void operator()(std::map<K, V>& items) {
        const std::int64_t n = count();
        items.clear();
        for (std::int64_t i = 0; i < n; ++i) {
            K key{};
            (*this)(key);
            (*this)(items[key]);
        }
    }
    void operator()(std::shared_ptr<KalmanFilterNew>& filter) {
        filter = std::make_shared<KalmanFilterNew>();
        visit(*this, *filter);
    }

    // A count of items, each of which takes at least one byte: never more than what is left.
    std::int64_t count() {
        std::int64_t n = 0;
        (*this)(n);
        // Every item takes at least one byte, so a count above the bytes left cannot be genuine.
        // Refusing it here stops a bad count from driving a huge loop.
        if (n < 0 || static_cast<std::uint64_t>(n) > left_) fail("cut short");
        return n;
    }
    bool at_end() const { return left_ == 0; }
    [[noreturn]] static void fail(const std::string& why) {
        throw StateError("not a tracker state saved by this version of tavrin (" + why + ")");
    }

private:
    const char* take(std::size_t n) {
        // Every read goes through here, so any field running past the end fails as cut short
        // instead of reading outside the buffer.
        if (n > left_) fail("cut short");
        const char* at = data_;
        data_ += n;
        left_ -= n;
        return at;
    }

    const char* data_;
    std::size_t left_;
};

template <typename Io, typename Data>
void visit_data(Io& io, Data& d) {
    io(d.x), io(d.P), io(d.Q), io(d.F), io(d.H), io(d.R), io(d.alpha_sq), io(d.z), io(d.K), io(d.y), io(d.S);
    io(d.S_inv), io(d.x_prior), io(d.P_prior), io(d.x_post), io(d.P_post), io(d.measurement_log), io(d.saved);
}

template <typename Io, typename Filter>
std::enable_if_t<std::is_same_v<std::remove_const_t<Filter>, KalmanFilterNew>> visit(Io& io, Filter& f) {
    io(f.dim_z), io(f.dim_x), io(f.x), io(f.P), io(f.Q), io(f.F), io(f.H), io(f.R), io(f.alpha_sq), io(f.z);
    io(f.K), io(f.y), io(f.S), io(f.S_inv), io(f.identity), io(f.x_prior), io(f.P_prior), io(f.x_post);
    io(f.P_post), io(f.measurement_log), io(f.last_update_observed), io(f.measurement_log_copy);
    visit_data(io, f.snapshot);
}

template <typename Io, typename Track>
std::enable_if_t<std::is_same_v<std::remove_const_t<Track>, KalmanBoxTracker>> visit(Io& io, Track& t) {
    // The order and set of fields here define the layout for both saving and loading, so states
    // saved under a different field list no longer match it.
    io(t.bbox), io(t.kf), io(t.time_since_update), io(t.id), io(t.history), io(t.hits), io(t.hit_streak);
    io(t.age), io(t.conf), io(t.cls), io(t.last_observation), io(t.observations), io(t.observation_log);
    io(t.velocity), io(t.delta_t);
}

}  // namespace

std::string save_state(const OCSort& tracker) {
    Writer w;
    w.bytes().append(kMagic, sizeof kMagic);
    w(kByteOrderMark), w(kFloatMark);
    w(static_cast<std::int64_t>(tracker.next_track_id())), w(tracker.last_frame()), w(tracker.frame_counter);
    w(static_cast<std::uint64_t>(tracker.class_tracks.size()));
    for (const auto& [cls, tracks] : tracker.class_tracks) {
        w(cls);
        w(static_cast<std::uint64_t>(tracks.size()));
        // Each id is written ahead of its track as an unsigned word, so loading can check it
        // against the counter before building the track. Zeroing the copy's id keeps the real id
        // out of the track's own fields.
        for (KalmanBoxTracker t : tracks) {  // a copy shares the filter: only the id changes
            w(static_cast<std::uint64_t>(t.id));
            t.id = 0;
            w(t);
        }
    }
    const std::uint64_t sum = checksum(w.bytes().data(), w.bytes().size());
    w(sum);
    return std::move(w.bytes());
}

void load_state(const std::string& bytes, OCSort& tracker) {
    constexpr std::size_t kSum = sizeof(std::uint64_t);
    if (bytes.size() < sizeof kMagic + kSum || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        Reader::fail("no state header");
    std::uint64_t sum = 0;
    // The sum is the last eight bytes. The Reader is given only the bytes between the magic and
    // the sum.
    std::memcpy(&sum, bytes.data() + bytes.size() - kSum, kSum);
    Reader r(bytes.data() + sizeof kMagic, bytes.size() - sizeof kMagic - kSum);
    std::uint64_t order = 0;
    float float_mark = 0;
    r(order), r(float_mark);
    // This is checked before the checksum so that a state from a machine of another byte order
    // gets this message rather than "damaged".
    if (order != kByteOrderMark || float_mark != kFloatMark) Reader::fail("saved on a machine of another byte order");
    if (sum != checksum(bytes.data(), bytes.size() - kSum)) Reader::fail("damaged");

    std::int64_t next_id = 0, last_frame = 0;
    int frame_counter = 0;
    r(next_id), r(last_frame), r(frame_counter);
    // next_id must fit an int, since it is cast to int for restore_counters and every track id
    // below it is cast to int as well.
    if (next_id < 0 || next_id > INT_MAX || last_frame < 0 || frame_counter < 0)
        Reader::fail("counters out of range");
    std::map<int, std::vector<KalmanBoxTracker>> class_tracks;
    const std::int64_t classes = r.count();
    for (std::int64_t c = 0; c < classes; ++c) {
        int cls = 0;
        r(cls);
        std::vector<KalmanBoxTracker>& tracks = class_tracks[cls];
        const std::int64_t n = r.count();
        for (std::int64_t i = 0; i < n; ++i) {
            std::uint64_t id = 0;
            r(id);
            if (id >= static_cast<std::uint64_t>(next_id)) Reader::fail("a track id past the counter");
            // The constructor arguments only produce a valid object. r(t) then overwrites every
            // saved field, including id, which is set last from the value read before the track.
            KalmanBoxTracker& t = tracks.emplace_back(Eigen::VectorXf::Zero(5), cls, 0, 0);
            r(t);
            t.id = static_cast<int>(id);
        }
    }
    // Trailing bytes mean the layout does not match, even when the checksum does.
    if (!r.at_end()) Reader::fail("bytes left over");

    // The tracker changes only here, after the whole payload has been read and checked, so a
    // failing load leaves it as it was.
    tracker.restore_counters(static_cast<int>(next_id), last_frame);
    tracker.class_tracks = std::move(class_tracks);
    tracker.frame_counter = frame_counter;
}

}  // namespace tavrin_python
