-- Upgrade of a hotel database of version 4.1.0.7 or later (run after the
-- routines and, for older databases, the first upgrade script): payment methods
-- get their display order, room rates their weekday supplements, and the list
-- of reports its newest row. Every step is a block of its own that fails alone
-- with a status message "Failed to ..." when its work is already done.
SCRIPT
BEGIN
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE payment_method ADD COLUMN display_order SMALLINT DEFAULT 1 NOT NULL AT 6';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN display_order ON TABLE payment_method';
END;
SET PROGRESS TO 50;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "display_order" ON payment_method (display_order, "desc" COLLATE UNI)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX display_order ON TABLE payment_method';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE roomrate ADD COLUMN mon DECIMAL(19,4) DEFAULT 0 AT 12, ADD COLUMN tue DECIMAL(19,4) DEFAULT 0 AT 13, ADD COLUMN wed DECIMAL(19,4) DEFAULT 0 AT 14, ADD COLUMN thu DECIMAL(19,4) DEFAULT 0 AT 15, ADD COLUMN fri DECIMAL(19,4) DEFAULT 0 AT 16, ADD COLUMN sat DECIMAL(19,4) DEFAULT 0 AT 17, ADD COLUMN sun DECIMAL(19,4) DEFAULT 0 AT 18';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMNS mon TO sun ON TABLE roomrate';
END;
SET PROGRESS TO 75;
BEGIN
  CALL upgrade_reportlist(1, 1, 'Arrivals', 'Guests expected to arrive on a date');
  CALL upgrade_reportlist(2, 1, 'Arrivals with comments', 'Expected arrivals with their booking comments');
  CALL upgrade_reportlist(3, 1, 'Arrivals group', 'Expected arrivals of a group');
  CALL upgrade_reportlist(4, 1, 'Actual arrivals', 'Guests who checked in on a date');
  CALL upgrade_reportlist(5, 1, 'Todays expected departures', 'Guests expected to leave today');
  CALL upgrade_reportlist(6, 1, 'Departures', 'Guests expected to leave on a date');
  CALL upgrade_reportlist(7, 1, 'Departures with comments', 'Expected departures with their booking comments');
  CALL upgrade_reportlist(8, 1, 'Actual departures', 'Guests who checked out on a date');
  CALL upgrade_reportlist(9, 1, 'In house guests', 'Guests staying in the hotel');
  CALL upgrade_reportlist(10, 1, 'In house guests with balances', 'Guests in house with their folio balances');
  CALL upgrade_reportlist(11, 1, 'In house guest with comment', 'Guests in house with their booking comments');
  CALL upgrade_reportlist(12, 1, 'In house group', 'Guests in house of a group');
  CALL upgrade_reportlist(13, 1, 'Daily Occupancy', 'Rooms occupied and available per day');
  CALL upgrade_reportlist(14, 1, 'Guest forecast', 'Expected guests over a period');
  CALL upgrade_reportlist(15, 1, 'PABX unknown calls today', 'Telephone calls of today that matched no guest');
  CALL upgrade_reportlist(16, 1, 'PABX unknown calls', 'Telephone calls that matched no guest');
  CALL upgrade_reportlist(17, 1, 'House keeping', 'Rooms to service with their housekeeping notes');
  CALL upgrade_reportlist(18, 1, 'Company listing', 'INACTIVE');
  CALL upgrade_reportlist(19, 1, 'ABS by date', 'Rooms out of order by date');
  CALL upgrade_reportlist(20, 2, 'Banking summary', 'Payments totalled by payment method');
  CALL upgrade_reportlist(21, 2, 'Banking', 'Payments received on a date');
  CALL upgrade_reportlist(22, 2, 'Department audit', 'Transactions totalled by department');
  CALL upgrade_reportlist(23, 2, 'Todays transfers to debtors', 'Folios transferred to debtors today');
  CALL upgrade_reportlist(24, 2, 'Deposits', 'Deposits received for future stays');
  CALL upgrade_reportlist(25, 2, 'Debtors', 'Debtor accounts with their transactions');
  CALL upgrade_reportlist(26, 2, 'Debtors summary', 'Debtor accounts with their balances');
  CALL upgrade_reportlist(27, 2, 'Debtors aged details', 'Debtor balances by age with transactions');
  CALL upgrade_reportlist(28, 2, 'Debtors aged summary', 'Debtor balances by age');
  CALL upgrade_reportlist(29, 2, 'Trial balance', 'Balances of all ledger departments');
  CALL upgrade_reportlist(30, 2, 'Trial balance (exc banking depts)', 'Trial balance without the banking departments');
  CALL upgrade_reportlist(31, 2, 'Cash sales', 'Sales to walk-in customers');
  CALL upgrade_reportlist(32, 2, 'Cash sales payments', 'Payments of walk-in sales');
  CALL upgrade_reportlist(33, 2, 'Transactions', 'Transactions posted over a period');
  CALL upgrade_reportlist(34, 2, 'Reconciliation management', 'Reconciliation of payments and banking');
  CALL upgrade_reportlist(35, 3, 'Business By Company', 'Stays and revenue by company');
  CALL upgrade_reportlist(36, 3, 'Business By Source', 'Stays and revenue by source');
  CALL upgrade_reportlist(37, 3, 'Business By Travel Agent', 'Stays and revenue by travel agent');
  CALL upgrade_reportlist(38, 3, 'Business By Suburb', 'Stays and revenue by suburb');
  CALL upgrade_reportlist(39, 3, 'Business By City', 'Stays and revenue by city');
  CALL upgrade_reportlist(40, 3, 'Business By State', 'Stays and revenue by state');
  CALL upgrade_reportlist(41, 3, 'Business By Country', 'Stays and revenue by country');
  CALL upgrade_reportlist(42, 3, 'Business By Post Code', 'Stays and revenue by post code');
  CALL upgrade_reportlist(43, 3, 'Business By Room Rate', 'Stays and revenue by room rate');
  CALL upgrade_reportlist(44, 3, 'Business By Package', 'Stays and revenue by package');
  CALL upgrade_reportlist(45, 3, 'Business By Purpose', 'Stays and revenue by purpose of stay');
  CALL upgrade_reportlist(46, 3, 'Business By Room', 'Stays and revenue by room');
  CALL upgrade_reportlist(47, 3, 'Travel Agent Commission Report', 'Commission owed to travel agents');
  CALL upgrade_reportlist(48, 3, 'Cancellation History', 'Cancelled bookings with their notes');
  CALL upgrade_reportlist(49, 3, 'Food & Beverage (covers)', 'Meal covers for the kitchen');
  CALL upgrade_reportlist(50, 2, 'Guest Overpaid', 'Guests whose payments exceed their charges');
  CALL upgrade_reportlist(51, 1, 'Arrivals (future channel bookings)', 'Future arrivals booked through the channel manager');
  CALL upgrade_reportlist(52, 3, 'Business By Channel', 'Stays and revenue by booking channel');
  CALL upgrade_reportlist(53, 3, 'Business By Room Type', 'Stays and revenue by room type');
  CALL upgrade_reportlist(54, 1, 'Channel Blocks By Date', 'Channel blocks by date');
  CALL upgrade_reportlist(55, 1, 'ABS by month', 'Rooms out of order by month');
  CALL upgrade_reportlist(56, 3, 'Company History', 'Stays and revenue of a company over time');
  CALL upgrade_reportlist(57, 1, 'Maintenance Items', 'Open maintenance items of the rooms');
  CALL upgrade_reportlist(58, 3, 'Reservation History', 'Changes made to a reservation');
  CALL upgrade_reportlist(59, 2, 'Transaction Reversals', 'Transactions that were reversed');
  CALL upgrade_reportlist(60, 2, 'Financial Forecast', 'Expected revenue of future stays');
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to upgrade reportlist';
END;
SET PROGRESS TO 100;
END
