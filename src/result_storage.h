// Storage for the combined results: one record and one row of per-cohort
// P-values per SNP of the union list. The number of rows is known before
// combining, so each is one array of huge pages, and rows can be filled from
// several threads at once.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "huge_pages.h"
#include "snp_records.h"

class ResultTable {
 public:
  ResultTable() = default;
  ResultTable(const ResultTable&) = delete;
  ResultTable& operator=(const ResultTable&) = delete;
  ~ResultTable() {
    for (std::size_t i = 0; i < size_; ++i) data_[i].~MetaSNP();
    huge_pages::release(data_);
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const MetaSNP& operator[](std::size_t i) const { return data_[i]; }
  MetaSNP& operator[](std::size_t i) { return data_[i]; }

  void reserve(std::size_t n) {
    if (n <= capacity_) return;
    MetaSNP* grown = static_cast<MetaSNP*>(huge_pages::allocate(n * sizeof(MetaSNP)));
    for (std::size_t i = 0; i < size_; ++i) {
      new (grown + i) MetaSNP(std::move(data_[i]));
      data_[i].~MetaSNP();
    }
    huge_pages::release(data_);
    data_ = grown;
    capacity_ = n;
  }
  void push_back(const MetaSNP& snp) {
    if (size_ == capacity_) reserve(capacity_ == 0 ? 16 : 2 * capacity_);
    new (data_ + size_) MetaSNP(snp);
    ++size_;
  }
  // Filling rows [size(), n) out of order, from any thread: construct every
  // row with construct_at, then set_size(n). n must be within the reservation.
  void construct_at(std::size_t i, const MetaSNP& snp) { new (data_ + i) MetaSNP(snp); }
  void set_size(std::size_t n) { size_ = n; }

 private:
  MetaSNP* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// One row of per-cohort P-values per combined SNP, stored as one block.
class PValueRows {
 public:
  PValueRows() = default;
  PValueRows(const PValueRows&) = delete;
  PValueRows& operator=(const PValueRows&) = delete;
  ~PValueRows() { huge_pages::release(values_); }

  void set_width(std::size_t n) { width_ = n; }
  std::size_t width() const { return width_; }
  std::size_t size() const { return rows_; }
  void reserve(std::size_t rows) {
    if (rows <= capacity_) return;
    double* grown = static_cast<double*>(huge_pages::allocate(rows * width_ * sizeof(double)));
    if (rows_ != 0) std::memcpy(grown, values_, rows_ * width_ * sizeof(double));
    huge_pages::release(values_);
    values_ = grown;
    capacity_ = rows;
  }
  // Appends a row of -1 (cohort lacks the SNP) and returns it for filling.
  double* append_row() {
    if (rows_ == capacity_) reserve(capacity_ == 0 ? 16 : 2 * capacity_);
    double* row = row_to_fill(rows_++);
    return row;
  }
  // Row r set to -1 throughout, for filling; r within the reservation. After
  // filling rows out of order, set_size covers them.
  double* row_to_fill(std::size_t r) {
    double* row = values_ + r * width_;
    for (std::size_t j = 0; j < width_; ++j) row[j] = -1.0;
    return row;
  }
  void set_size(std::size_t rows) { rows_ = rows; }
  const double* operator[](std::size_t r) const { return values_ + r * width_; }

 private:
  std::size_t width_ = 0;
  std::size_t rows_ = 0;
  std::size_t capacity_ = 0;
  double* values_ = nullptr;
};
