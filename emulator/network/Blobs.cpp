/*
 * Finds bright regions in an 8-bit picture. FindSpans lists the runs of pixels above a threshold,
 * one row at a time in ascending row order. FindBlobs links runs of adjacent rows that touch with
 * a union-find over span indexes, sums integer weighted moments at each root, and turns each
 * root's sums into a centroid and a roundness. Because rows ascend, the linking only needs the
 * previous row's spans, and the lowest index of a group is always its root.
 */
#include "Blobs.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace DeviceEmulator {

namespace {

// Exact weighted moments of a set of pixels.
struct sMoments {
  int64_t Weight = 0;
  int64_t X = 0;
  int64_t Y = 0;
  int64_t XX = 0;
  int64_t YY = 0;
  int64_t XY = 0;
  int Pixels = 0;

  void Add(const sMoments& other) {
    Weight += other.Weight;
    X += other.X;
    Y += other.Y;
    XX += other.XX;
    YY += other.YY;
    XY += other.XY;
    Pixels += other.Pixels;
  }
};

// Path halving: each visited node is pointed at its grandparent. For the chain 3→2→1→0, node 3 is
// set to 1, node 1 to 0, and 0 is returned.
int Root(std::vector<int>& parent, int i) {
  while (parent[static_cast<size_t>(i)] != i) {
    const int up = parent[static_cast<size_t>(parent[static_cast<size_t>(i)])];
    parent[static_cast<size_t>(i)] = up;
    i = up;
  }
  return i;
}

void Join(std::vector<int>& parent, int a, int b) {
  a = Root(parent, a);
  b = Root(parent, b);
  // The earlier span stays the root, so blobs keep the order of their
  // first pixel.
  if (a < b) {
    parent[static_cast<size_t>(b)] = a;
  } else if (b < a) {
    parent[static_cast<size_t>(a)] = b;
  }
}

// The covariance comes from the raw sums divided by weight, minus the products of the means. Its
// eigenvalues are mean ± spread. For three equal pixels at x = 0, 1, 2: xx = 2/3 and yy = xy = 0,
// so major = 2/3, minor = 0 and roundness = 0. Every counted pixel is above a threshold of at
// least 0, so weight is at least 1 and is never zero.
sBlob ToBlob(const sMoments& m) {
  sBlob blob;
  const auto weight = static_cast<double>(m.Weight);
  blob.X = static_cast<double>(m.X) / weight;
  blob.Y = static_cast<double>(m.Y) / weight;
  const double xx = static_cast<double>(m.XX) / weight - blob.X * blob.X;
  const double yy = static_cast<double>(m.YY) / weight - blob.Y * blob.Y;
  const double xy = static_cast<double>(m.XY) / weight - blob.X * blob.Y;
  const double mean = (xx + yy) / 2;
  const double spread = std::sqrt((xx - yy) * (xx - yy) / 4 + xy * xy);
  const double major = mean + spread;
  // Rounding can make mean − spread slightly negative, so it is held at 0 before the square root.
  const double minor = std::max(mean - spread, 0.0);
  blob.Roundness = major > 1e-12 ? std::sqrt(minor / major) : 1.0;
  blob.BrightnessSum = m.Weight;
  blob.PixelCount = m.Pixels;
  return blob;
}

}  // namespace

void FindSpans(const sPicture& picture, const sBox& window, int threshold,
               std::vector<sSpan>& spans) {
  spans.clear();
  threshold = std::clamp(threshold, 0, 255);
  std::vector<std::pair<int, int>> ranges;
  // Only rows are clipped here; the columns come from ScanRanges.
  const int top = std::max(window.Top, 0);
  const int bottom = std::min(window.Bottom, picture.Height - 1);
  // The rows the regions cover, so that empty rows are skipped whole.
  std::vector<std::pair<int, int>> rows;
  // A region lying outside the window gets from > to and is skipped by the loop below.
  if (picture.Regions.empty()) {
    rows.emplace_back(top, bottom);
  } else {
    for (const sBox& region : picture.Regions) {
      rows.emplace_back(std::max(region.Top, top), std::min(region.Bottom, bottom));
    }
    std::sort(rows.begin(), rows.end());
  }
  int y = top;
  for (const auto& [from, to] : rows) {
    // Rows of overlapping regions are scanned once.
    for (y = std::max(y, from); y <= to; ++y) {
      picture.ScanRanges(y, window, ranges);
      const uint8_t* row = picture.Row(y);
      for (const auto& [first, last] : ranges) {
        int x = first;
        while (x <= last) {
          if (row[x] <= threshold) {
            ++x;
            continue;
          }
          const int start = x;
          while (x <= last && row[x] > threshold) {
            ++x;
          }
          spans.push_back(sSpan{y, start, x - 1});
        }
      }
    }
  }
}

std::vector<sBlob> FindBlobs(const sPicture& picture, const sBox& window, int threshold) {
  std::vector<sSpan> spans;
  FindSpans(picture, window, threshold, spans);
  std::vector<int> parent(spans.size());
  for (size_t i = 0; i < spans.size(); ++i) {
    parent[i] = static_cast<int>(i);
  }
  // Spans of the row above that touch, diagonals included.
  size_t above = 0;     // first span of the row above the current one
  size_t rowStart = 0;  // first span of the current row
  for (size_t i = 0; i < spans.size(); ++i) {
    // At a row change, candidates are the previous row's spans only if that row is directly above.
    // With spans on rows 3, 3, 5, the row-5 span gets above = rowStart, so there are no
    // candidates.
    if (i > 0 && spans[i].Row != spans[i - 1].Row) {
      above = spans[i - 1].Row == spans[i].Row - 1 ? rowStart : i;
      rowStart = i;
    }
    for (size_t j = above; j < rowStart; ++j) {
      // Each range is widened by one column for 8-connectivity: spans 2..4 and 5..7 on adjacent
      // rows join diagonally because 4 + 1 ≥ 5.
      if (spans[j].End + 1 >= spans[i].Start && spans[i].End + 1 >= spans[j].Start) {
        Join(parent, static_cast<int>(i), static_cast<int>(j));
      }
    }
  }
  std::vector<sMoments> moments(spans.size());
  for (size_t i = 0; i < spans.size(); ++i) {
    // Moments go into the root's slot, which is the group's earliest span.
    sMoments& m = moments[static_cast<size_t>(Root(parent, static_cast<int>(i)))];
    const sSpan& span = spans[i];
    const uint8_t* row = picture.Row(span.Row);
    for (int x = span.Start; x <= span.End; ++x) {
      const int64_t v = row[x];
      m.Weight += v;
      m.X += v * x;
      m.Y += v * span.Row;
      m.XX += v * x * x;
      m.YY += v * span.Row * span.Row;
      m.XY += v * x * span.Row;
      ++m.Pixels;
    }
  }
  std::vector<sBlob> blobs;
  // Only roots emit a blob, so the output follows the order of each group's first span.
  for (size_t i = 0; i < spans.size(); ++i) {
    if (Root(parent, static_cast<int>(i)) == static_cast<int>(i)) {
      blobs.push_back(ToBlob(moments[i]));
    }
  }
  return blobs;
}

}  // namespace DeviceEmulator
