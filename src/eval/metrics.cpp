/*
 * Turns one sequence's counts into figures, and merges the counts of many sequences into one set.
 * figures builds detection recall, precision and accuracy at each HOTA threshold, combines them
 * with association accuracy and averages over the thresholds; the CLEAR and identity figures come
 * straight from their counts. combine adds the counts field by field. It weights each sequence's
 * association and localisation means by that sequence's true positives, so the merged means equal
 * the pooled per-match sums divided by all true positives.
 */
#include <tavrin/eval/metrics.h>

#include <cmath>

namespace tavrin::eval {

namespace {

// A zero denominator yields 0 instead of NaN; a sequence with no ground truth, for example, gets
// MOTA 0.
double ratio(double num, double den) { return den > 0 ? num / den : 0.0; }

double mean(const AlphaValues& values) {
    double sum = 0;
    for (const double v : values) sum += v;
    // Divides by the fixed threshold count, so every threshold weighs the same in each averaged
    // figure.
    return sum / kHotaAlphaCount;
}

}  // namespace

// Thresholds step by 0.05 from 0.05: index 0 is 0.05, index 1 is 0.10.
double hota_alpha(int index) { return 0.05 * (index + 1); }

Figures figures(const SequenceScores& scores) {
    Figures out;
    const HotaCounts& h = scores.hota;
    AlphaValues hota{}, det_a{}, det_re{}, det_pr{};
    for (int k = 0; k < kHotaAlphaCount; ++k) {
        const double tp = static_cast<double>(h.tp[k]);
        det_re[k] = ratio(tp, tp + h.fn[k]);
        det_pr[k] = ratio(tp, tp + h.fp[k]);
        // DetA is TP over TP+FN+FP; 6 TP, 2 FN and 2 FP give 0.6.
        det_a[k] = ratio(tp, tp + h.fn[k] + h.fp[k]);
        // HOTA at one threshold is the geometric mean of DetA and AssA: DetA 0.64 with AssA 0.25
        // gives sqrt(0.16) = 0.4.
        hota[k] = std::sqrt(det_a[k] * h.ass_a[k]);
    }
    out.hota = mean(hota);
    out.det_a = mean(det_a);
    out.ass_a = mean(h.ass_a);
    out.det_re = mean(det_re);
    out.det_pr = mean(det_pr);
    out.ass_re = mean(h.ass_re);
    out.ass_pr = mean(h.ass_pr);
    out.loc_a = mean(h.loc_a);
    // Index 0 is the loosest threshold.
    out.hota0 = hota[0];
    out.hota_curve = hota;
    out.det_a_curve = det_a;
    out.ass_a_curve = h.ass_a;

    const ClearCounts& c = scores.clear;
    const double gt = static_cast<double>(c.tp + c.fn);
    // MOTA goes below zero when false positives and switches together outnumber true positives.
    out.mota = ratio(static_cast<double>(c.tp - c.fp - c.idsw), gt);
    out.moda = ratio(static_cast<double>(c.tp - c.fp), gt);
    out.motp = ratio(c.match_iou_sum, static_cast<double>(c.tp));
    // sMOTA uses the summed IoU of the matches where MOTA counts each match as 1.
    out.smota = ratio(c.match_iou_sum - static_cast<double>(c.fp + c.idsw), gt);

    const IdentityCounts& id = scores.identity;
    out.idr = ratio(static_cast<double>(id.idtp), static_cast<double>(id.idtp + id.idfn));
    out.idp = ratio(static_cast<double>(id.idtp), static_cast<double>(id.idtp + id.idfp));
    // IDF1 = IDTP / (IDTP + (IDFN+IDFP)/2); 8, 2 and 4 give 8/11.
    out.idf1 = ratio(static_cast<double>(id.idtp), id.idtp + 0.5 * static_cast<double>(id.idfn + id.idfp));
    return out;
}

SequenceScores combine(const std::vector<SequenceScores>& sequences, const std::string& name) {
    SequenceScores all;
    all.name = name;
    HotaCounts& h = all.hota;
    for (const SequenceScores& s : sequences) {
        ClearCounts& c = all.clear;
        c.tp += s.clear.tp;
        c.fn += s.clear.fn;
        c.fp += s.clear.fp;
        c.idsw += s.clear.idsw;
        c.frag += s.clear.frag;
        c.mostly_tracked += s.clear.mostly_tracked;
        c.partly_tracked += s.clear.partly_tracked;
        c.mostly_lost += s.clear.mostly_lost;
        c.match_iou_sum += s.clear.match_iou_sum;
        all.identity.idtp += s.identity.idtp;
        all.identity.idfn += s.identity.idfn;
        all.identity.idfp += s.identity.idfp;
        all.tracker_dets += s.tracker_dets;
        all.gt_dets += s.gt_dets;
        // Ids are counted per sequence, so an id number used in two sequences counts twice.
        all.tracker_ids += s.tracker_ids;
        all.gt_ids += s.gt_ids;
        for (int k = 0; k < kHotaAlphaCount; ++k) {
            const double tp = static_cast<double>(s.hota.tp[k]);
            h.tp[k] += s.hota.tp[k];
            h.fn[k] += s.hota.fn[k];
            h.fp[k] += s.hota.fp[k];
            // Weighted sums for now; divided by the total true positives below.
            h.ass_a[k] += s.hota.ass_a[k] * tp;
            h.ass_re[k] += s.hota.ass_re[k] * tp;
            h.ass_pr[k] += s.hota.ass_pr[k] * tp;
            h.loc_a[k] += s.hota.loc_a[k] * tp;
        }
    }
    for (int k = 0; k < kHotaAlphaCount; ++k) {
        const double tp = static_cast<double>(h.tp[k]);
        h.ass_a[k] = ratio(h.ass_a[k], tp);
        h.ass_re[k] = ratio(h.ass_re[k], tp);
        h.ass_pr[k] = ratio(h.ass_pr[k], tp);
        // With no true positive there is nothing mislocated: 1, as each sequence has it.
        h.loc_a[k] = tp > 0 ? h.loc_a[k] / tp : 1.0;
    }
    return all;
}

}  // namespace tavrin::eval
