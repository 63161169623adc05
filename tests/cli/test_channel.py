"""Seeded transfers through a simulated mailbox: every file arrives whole in the end, through
lost, damaged, reordered and padded lines, terminal-log line ends and converted character
sets, with the report and the correction files taking the same channel back."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "channel"))
import mailbox  # noqa: E402

from tamix_cli import TAMIX  # noqa: E402

TRANSFERS = int(os.environ.get("TAMIX_TRANSFERS", "1000"))


class MailboxChannel(unittest.TestCase):
    def test_every_transfer_completes_byte_identical(self):
        stats = mailbox.run_transfers(TAMIX, TRANSFERS, seed=7)
        print(f"\n{stats.transfers} transfers, {stats.bytes_compared} bytes compared, "
              f"{stats.repaired} single-character damages repaired ({stats.ambiguous} "
              f"re-requested because two repairs fit), {stats.rerequested} lines "
              f"re-requested, {stats.without_round} transfers complete without a correction "
              f"round, {stats.rounds} correction rounds (at most {stats.max_rounds}), "
              f"{stats.stripped} stripped transfers refused, {stats.long_named} long-named "
              f"files ({stats.long_name_kept} rebuilt under the long name)")
        self.assertEqual(stats.failures, [], "\n".join(stats.failures[:5]))
        self.assertEqual(stats.transfers, TRANSFERS)
        self.assertGreater(stats.repaired, TRANSFERS)
        # Every single-character damage is repaired at once, but where two repairs fit.
        self.assertEqual(stats.missed, 0)
        self.assertLess(stats.ambiguous * 1000, stats.repaired)
        self.assertGreater(stats.without_round, 0)
        self.assertGreater(stats.stripped, 0)
        # Most name lines arrive intact or repaired; the others leave the short name.
        self.assertGreater(stats.long_name_kept, stats.long_named * 3 // 4)

    def test_recovery_files_travel_with_the_parts(self):
        # The same seeds meet the same faults on their part files with and without -fec.
        plain = mailbox.run_transfers(TAMIX, 100, seed=3)
        fec = mailbox.run_transfers(TAMIX, 100, seed=3, fec=10)
        for stats in (plain, fec):
            self.assertEqual(stats.failures, [], "\n".join(stats.failures[:5]))
        self.assertEqual(fec.bytes_compared, plain.bytes_compared)
        # The receiver rebuilds lost lines from them; parts cut off on the way still need a
        # round, which recovery lines of a tenth of a part cannot spare.
        self.assertLess(fec.rounds, plain.rounds)
        self.assertGreater(fec.without_round, plain.without_round * 3 // 2)
        self.assertEqual(plain.recovery_files, 0)
        self.assertGreater(fec.recovery_files, 100)

    def test_a_cleared_eighth_bit_is_refused(self):
        stats = mailbox.transfer(TAMIX, 12345, strip_bit=True)
        self.assertEqual(stats.failures, [])
        self.assertEqual(stats.stripped, 1)


if __name__ == "__main__":
    unittest.main()
