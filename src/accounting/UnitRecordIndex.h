// A hash index beside a list of records: 64-bit hash -> record, open addressing with
// linear probing, at most half full. The owner files each record under a 64-bit hash of
// its full key (addresses of 128 bits and more) and Find's accept() compares the full
// key, so records whose hashes coincide are told apart there. Records of one hash sit
// in probe order, which the owner keeps equal to list order: a new entry lands behind
// every entry of its hash (no empty slot lies between a hash's home and its entries),
// erasing shifts later entries back without letting one pass another of its hash, and
// growing re-inserts in list order (the owner's job: Reset, then Insert each record
// front to back). Records of one full key, a subset, therefore keep list order too.
//
// The index takes no lock; its owner's lock covers it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

template <class T>
class TRecordIndex {
 public:
  explicit TRecordIndex(size_t capacity = 1024) { Reset(capacity); }

  // Empties the index with room for capacity entries (a power of two).
  void Reset(size_t capacity) {
    slots_.assign(capacity, Slot{0, nullptr});
    mask_ = capacity - 1;
    shift_ = 64 - std::countr_zero(capacity);
  }
  size_t Capacity() const { return slots_.size(); }
  // True when count entries would fill the index more than half.
  bool Crowded(size_t count) const { return count * 2 > slots_.size(); }

  // The first record of the key, in list order, that accept() takes.
  template <class Accept>
  T* Find(uint64_t key, Accept accept) const {
    for (size_t i = Home(key);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (!s.record) return nullptr;
      if (s.key == key && accept(*s.record)) return s.record;
    }
  }

  void Insert(uint64_t key, T* record) {
    size_t i = Home(key);
    while (slots_[i].record) i = (i + 1) & mask_;
    slots_[i] = Slot{key, record};
  }

  // Removes the entry of that record. The record may already be freed: only its
  // address and key are used.
  void Erase(uint64_t key, const T* record) {
    size_t i = Home(key);
    while (slots_[i].record != record) {
      if (!slots_[i].record) return;  // not indexed
      i = (i + 1) & mask_;
    }
    // Backward-shift deletion: pull later entries of the run into the hole when their
    // home does not lie in (hole, j], so no tombstones are needed.
    size_t hole = i;
    for (size_t j = (hole + 1) & mask_; slots_[j].record; j = (j + 1) & mask_) {
      const size_t home = Home(slots_[j].key);
      const bool homeInRange = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
      if (!homeInRange) {
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    slots_[hole] = Slot{0, nullptr};
  }

  // Starts loading the key's first slot into the cache, for a lookup a little later.
  // Only for the thread that inserts (the one that may reallocate the slots).
  void Prefetch(uint64_t key) const { __builtin_prefetch(&slots_[Home(key)]); }
  // The second step, a little after Prefetch: starts loading the record the key's first
  // slot points to when that slot holds the key (the slot should be in the cache by now).
  void PrefetchRecord(uint64_t key) const {
    const Slot& s = slots_[Home(key)];
    if (s.key == key && s.record) __builtin_prefetch(s.record);
  }

 private:
  struct Slot {
    uint64_t key;
    T* record;  // nullptr: empty slot
  };
  size_t Home(uint64_t key) const {
    // Keys built from addresses and ports differ in few bits; the multiply spreads
    // every bit into the top bits the table uses.
    return static_cast<size_t>(((key ^ (key >> 29)) * 0x9E3779B97F4A7C15ull) >> shift_);
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  int shift_ = 0;
};
