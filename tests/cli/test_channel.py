"""Seeded transfers through a simulated mailbox: every file arrives whole in the end."""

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
              f"re-requested, {stats.rounds} correction rounds (at most {stats.max_rounds}), "
              f"{stats.stripped} stripped transfers refused, {stats.long_named} long-named "
              f"files ({stats.long_name_kept} rebuilt under the long name)")
        self.assertEqual(stats.failures, [], "\n".join(stats.failures[:5]))
        self.assertEqual(stats.transfers, TRANSFERS)
        self.assertGreater(stats.repaired, TRANSFERS)
        self.assertGreater(stats.stripped, 0)
        # Most name lines arrive intact or repaired; the others leave the short name.
        self.assertGreater(stats.long_name_kept, stats.long_named * 3 // 4)

    def test_a_cleared_eighth_bit_is_refused(self):
        stats = mailbox.transfer(TAMIX, 12345, strip_bit=True)
        self.assertEqual(stats.failures, [])
        self.assertEqual(stats.stripped, 1)


if __name__ == "__main__":
    unittest.main()
