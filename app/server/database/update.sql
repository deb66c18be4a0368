-- Upgrade of a hotel database older than version 4.1.0.7: drops the old report
-- tables, creates the channel-manager, alert, PABX rate, mail, SMS, note and
-- log tables, adds and widens columns, adds indexes and fills the lists of
-- reports, screens and mail categories (through the fill procedures of the
-- routine script, which runs first). Every step is a block of its own: a step
-- whose work is already done fails there with a status message "Failed to ..."
-- and the script goes on, so the script may run on any older database and
-- again on its result.
SCRIPT
BEGIN
-- The report tables of old versions.
BEGIN
  EXECUTE IMMEDIATE 'DROP TABLE report';
EXCEPTION
  SET STATUS MESSAGE TO 'failed to drop table report';
END;
BEGIN
  EXECUTE IMMEDIATE 'DROP TABLE occupancy';
EXCEPTION
  SET STATUS MESSAGE TO 'failed to drop table occupancy';
END;
SET PROGRESS TO 25;
-- Reports get a description, and the lists their current rows.
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE reportlist ADD COLUMN description VARCHAR(100) COLLATE UNI AT 4';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN description ON TABLE reportlist';
END;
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
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to upgrade reportlist';
END;
BEGIN
  CALL upgrade_screenlist(1, 'Guest Maintenance');
  CALL upgrade_screenlist(2, 'Company Maintenance');
  CALL upgrade_screenlist(3, 'Agent Maintenance');
  CALL upgrade_screenlist(4, 'Department Maintenance');
  CALL upgrade_screenlist(5, 'Payment Method');
  CALL upgrade_screenlist(6, 'Postcode Maintenance');
  CALL upgrade_screenlist(7, 'Source Code');
  CALL upgrade_screenlist(8, 'Purpose Code');
  CALL upgrade_screenlist(9, 'Mail Templates');
  CALL upgrade_screenlist(10, 'Room Types');
  CALL upgrade_screenlist(11, 'Room Attributes');
  CALL upgrade_screenlist(12, 'Room Setup');
  CALL upgrade_screenlist(13, 'Room Rates');
  CALL upgrade_screenlist(14, 'Room Packages');
  CALL upgrade_screenlist(15, 'Channel Room Type Rates');
  CALL upgrade_screenlist(16, 'Channel Block Availability');
  CALL upgrade_screenlist(17, 'Export');
  CALL upgrade_screenlist(18, 'Email settings');
  CALL upgrade_screenlist(19, 'SMS settings');
  CALL upgrade_screenlist(20, 'SMS Templates');
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to upgrade screenlist';
END;
BEGIN
  CALL upgrade_mailcategory(1, 'Confirmation Letter');
  CALL upgrade_mailcategory(2, 'Registration Letter');
  CALL upgrade_mailcategory(3, 'Debtors Statement');
  CALL upgrade_mailcategory(4, 'Guest Bill Letter');
  CALL upgrade_mailcategory(5, 'General Letter');
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to upgrade mailcategory';
END;
SET PROGRESS TO 50;
-- The last booking received from the channel manager.
BEGIN
  EXECUTE IMMEDIATE 'CREATE TABLE channel_info (
      last_booking INTEGER,
      last_datetime TIMESTAMP)
    VERSION 1.00
    READWRITE
    UNENCRYPTED
    INDEX PAGE SIZE 8192
    BLOB BLOCK SIZE 1024
    PUBLISH BLOCK SIZE 1024
    PUBLISH COMPRESSION 0
    MAX ROW BUFFER SIZE 32768
    MAX INDEX BUFFER SIZE 65536
    MAX BLOB BUFFER SIZE 32768
    MAX PUBLISH BUFFER SIZE 32768';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE TABLE channel_info';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE channel_info ALTER COLUMN last_booking AS VARCHAR(50) COLLATE UNI';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ALTER COLUMN last_booking ON TABLE channel_info';
END;
SET PROGRESS TO 75;
-- The channels that sell the hotel.
BEGIN
  EXECUTE IMMEDIATE 'CREATE TABLE channel_list (
      channelID INTEGER,
      channel_name VARCHAR(50) COLLATE UNI)
    VERSION 1.00
    READWRITE
    UNENCRYPTED
    INDEX PAGE SIZE 8192
    BLOB BLOCK SIZE 1024
    PUBLISH BLOCK SIZE 1024
    PUBLISH COMPRESSION 0
    MAX ROW BUFFER SIZE 32768
    MAX INDEX BUFFER SIZE 65536
    MAX BLOB BUFFER SIZE 32768
    MAX PUBLISH BUFFER SIZE 32768';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE TABLE channel_list';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "channelID" ON channel_list (channelID)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX channelID ON TABLE channel_list';
END;
SET PROGRESS TO 80;
-- The room types the channel manager offers.
BEGIN
  EXECUTE IMMEDIATE 'CREATE TABLE channel_rooms (
      channel_roomID INTEGER,
      channel_room VARCHAR(35) COLLATE UNI)
    VERSION 1.00
    READWRITE
    UNENCRYPTED
    INDEX PAGE SIZE 8192
    BLOB BLOCK SIZE 1024
    PUBLISH BLOCK SIZE 1024
    PUBLISH COMPRESSION 0
    MAX ROW BUFFER SIZE 32768
    MAX INDEX BUFFER SIZE 65536
    MAX BLOB BUFFER SIZE 32768
    MAX PUBLISH BUFFER SIZE 32768';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE TABLE channel_rooms';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "channel_roomID" ON channel_rooms (channel_roomID)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX channel_roomID ON TABLE channel_rooms';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE channel_rooms ALTER COLUMN channel_room AS VARCHAR(100) COLLATE UNI';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ALTER COLUMN channel_room ON TABLE channel_rooms';
END;
SET PROGRESS TO 85;
-- The queue of changed availability ranges, one row per channel room type.
BEGIN
  EXECUTE IMMEDIATE 'CREATE TABLE channel_allotments (
      channel_roomID INTEGER,
      from_date DATE,
      to_date DATE,
      created TIMESTAMP)
    VERSION 1.00
    READWRITE
    UNENCRYPTED
    INDEX PAGE SIZE 8192
    BLOB BLOCK SIZE 1024
    PUBLISH BLOCK SIZE 1024
    PUBLISH COMPRESSION 0
    MAX ROW BUFFER SIZE 32768
    MAX INDEX BUFFER SIZE 65536
    MAX BLOB BUFFER SIZE 32768
    MAX PUBLISH BUFFER SIZE 32768';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE TABLE channel_allotments';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "channel_roomID" ON channel_allotments (channel_roomID)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX channel_roomID ON TABLE channel_allotments';
END;
SET PROGRESS TO 87;
-- Periods in which a room counts as taken for the channels.
BEGIN
  EXECUTE IMMEDIATE 'CREATE TABLE channel_blocks (
      blockID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 0, INCREMENT BY 1),
      roomID INTEGER,
      ar_time TIMESTAMP,
      dep_time TIMESTAMP,
      status SMALLINT DEFAULT 0,
      CONSTRAINT "PrimaryKey" PRIMARY KEY (blockID))
    VERSION 0.00
    READWRITE
    UNENCRYPTED
    INDEX PAGE SIZE 8192
    BLOB BLOCK SIZE 1024
    PUBLISH BLOCK SIZE 1024
    PUBLISH COMPRESSION 0
    MAX ROW BUFFER SIZE 32768
    MAX INDEX BUFFER SIZE 65536
    MAX BLOB BUFFER SIZE 32768
    MAX PUBLISH BUFFER SIZE 32768';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE TABLE channel_blocks';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "blockID" ON channel_blocks (blockID)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX blockID ON TABLE channel_blocks';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "roomID" ON channel_blocks (roomID)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX roomID ON TABLE channel_blocks';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "ar_time" ON channel_blocks (ar_time)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX ar_time ON TABLE channel_blocks';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "dep_time" ON channel_blocks (dep_time)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX dep_time ON TABLE channel_blocks';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "status" ON channel_blocks (status)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX status ON TABLE channel_blocks';
END;
SET PROGRESS TO 89;
-- Front-office alerts.
BEGIN
  EXECUTE IMMEDIATE 'CREATE TABLE alertmessage (
      messageID INTEGER GENERATED BY DEFAULT AS IDENTITY (START WITH 0, INCREMENT BY 1) NOT NULL,
      "type" SMALLINT,
      message VARCHAR(255) COLLATE UNI,
      active BOOLEAN DEFAULT true,
      processedby VARCHAR(30) COLLATE UNI)
    VERSION 1.00
    READWRITE
    UNENCRYPTED
    INDEX PAGE SIZE 8192
    BLOB BLOCK SIZE 1024
    PUBLISH BLOCK SIZE 1024
    PUBLISH COMPRESSION 0
    MAX ROW BUFFER SIZE 32768
    MAX INDEX BUFFER SIZE 65536
    MAX BLOB BUFFER SIZE 32768
    MAX PUBLISH BUFFER SIZE 32768';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE TABLE alertmessage';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "messageID" ON alertmessage (messageID)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX messageID ON TABLE alertmessage';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "type" ON alertmessage ("type")';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX type ON TABLE alertmessage';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "message" ON alertmessage (message COLLATE UNI_CI)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX message ON TABLE alertmessage';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "active" ON alertmessage (active)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX active ON TABLE alertmessage';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE alertmessage ALTER COLUMN messageID AS INTEGER GENERATED BY DEFAULT AS IDENTITY (START WITH 0, INCREMENT BY 1) NOT NULL';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ALTER COLUMN messageID ON TABLE alertmessage';
END;
SET PROGRESS TO 90;
-- PABX call rates, matched in sort order.
BEGIN
  EXECUTE IMMEDIATE 'CREATE TABLE pabxrates (
      rateID INTEGER GENERATED BY DEFAULT AS IDENTITY (START WITH 0, INCREMENT BY 1),
      num_filter VARCHAR(4) COLLATE UNI,
      first_minute DECIMAL(19,4) DEFAULT 0.0000,
      rate DECIMAL(19,4) DEFAULT 0.0000,
      "sort" SMALLINT DEFAULT 1,
      active BOOLEAN DEFAULT true NOT NULL)
    VERSION 1.00
    READWRITE
    UNENCRYPTED
    INDEX PAGE SIZE 8192
    BLOB BLOCK SIZE 1024
    PUBLISH BLOCK SIZE 1024
    PUBLISH COMPRESSION 0
    MAX ROW BUFFER SIZE 32768
    MAX INDEX BUFFER SIZE 65536
    MAX BLOB BUFFER SIZE 32768
    MAX PUBLISH BUFFER SIZE 32768';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE TABLE pabxrates';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "rateID" ON pabxrates (rateID)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX rateID ON TABLE pabxrates';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "num_filter" ON pabxrates (num_filter)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX num_filter ON TABLE pabxrates';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "sort" ON pabxrates ("sort")';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX sort ON TABLE pabxrates';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "active" ON pabxrates (active)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX active ON TABLE pabxrates';
END;
SET PROGRESS TO 92;
-- The virtual card a channel pays a booking with. The front-office clients read
-- the card number and code from here, so the columns are made as they expect.
BEGIN
  EXECUTE IMMEDIATE 'CREATE TABLE channel_virtualcard (
      channel_bookingID INTEGER,
      vcc_name VARCHAR(30) COLLATE UNI,
      vcc_num VARCHAR(30) COLLATE UNI,
      vcc_exp_month VARCHAR(2) COLLATE UNI,
      vcc_exp_year VARCHAR(4) COLLATE UNI,
      vcc_cv VARCHAR(12) COLLATE UNI)
    VERSION 1.00
    READWRITE
    UNENCRYPTED
    INDEX PAGE SIZE 8192
    BLOB BLOCK SIZE 1024
    PUBLISH BLOCK SIZE 1024
    PUBLISH COMPRESSION 0
    MAX ROW BUFFER SIZE 32768
    MAX INDEX BUFFER SIZE 65536
    MAX BLOB BUFFER SIZE 32768
    MAX PUBLISH BUFFER SIZE 32768';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE TABLE channel_virtualcard';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "channel_bookingID" ON channel_virtualcard (channel_bookingID)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX channel_bookingID ON TABLE channel_virtualcard';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE channel_virtualcard ALTER COLUMN channel_bookingID AS VARCHAR(50) COLLATE UNI';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ALTER COLUMN channel_bookingID ON TABLE channel_virtualcard';
END;
SET PROGRESS TO 93;
-- The queue of guest e-mails.
BEGIN
  EXECUTE IMMEDIATE 'CREATE TABLE email_message (
      messageID GUID DEFAULT CURRENT_GUID(),
      created TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
      from_name VARCHAR(45) COLLATE UNI,
      "from" VARCHAR(100) COLLATE UNI,
      "to" VARCHAR(200) COLLATE UNI,
      subject VARCHAR(150) COLLATE UNI,
      body CLOB COLLATE UNI,
      attachment1_fname VARCHAR(50) COLLATE UNI,
      attachment1 BLOB,
      attachment2_fname VARCHAR(50) COLLATE UNI,
      attachment2 BLOB,
      sent TIMESTAMP)
    VERSION 1.00
    READWRITE
    UNENCRYPTED
    INDEX PAGE SIZE 8192
    BLOB BLOCK SIZE 1024
    PUBLISH BLOCK SIZE 1024
    PUBLISH COMPRESSION 0
    MAX ROW BUFFER SIZE 32768
    MAX INDEX BUFFER SIZE 65536
    MAX BLOB BUFFER SIZE 32768
    MAX PUBLISH BUFFER SIZE 32768';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE TABLE email_message';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "messageID" ON email_message (messageID)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX messageID ON TABLE email_message';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "created" ON email_message (created)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX created ON TABLE email_message';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "from_name" ON email_message (from_name)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX from_name ON TABLE email_message';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "from" ON email_message ("from")';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX from ON TABLE email_message';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "to" ON email_message ("to")';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX to ON TABLE email_message';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "subject" ON email_message (subject)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX subject ON TABLE email_message';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "sent" ON email_message (sent)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX sent ON TABLE email_message';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE TEXT INDEX "body" ON email_message (body COLLATE UNI_CI)
    INDEXED WORD LENGTH 30
    WORD GENERATOR "Default"';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE TEXT INDEX body ON TABLE email_message';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE email_message ADD COLUMN res_num VARCHAR(10) COLLATE UNI AT 2';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN res_num ON TABLE email_message';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "res_num" ON email_message (res_num)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX res_num ON TABLE email_message';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE email_message ADD COLUMN companyID INTEGER AT 3';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN companyID ON TABLE email_message';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "companyID" ON email_message (companyID)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX companyID ON TABLE email_message';
END;
-- The e-mails sent, without their attachments.
BEGIN
  EXECUTE IMMEDIATE 'CREATE TABLE email_message_sent (
      messageID GUID DEFAULT CURRENT_GUID(),
      created TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
      from_name VARCHAR(45) COLLATE UNI,
      "from" VARCHAR(100) COLLATE UNI,
      "to" VARCHAR(200) COLLATE UNI,
      subject VARCHAR(150) COLLATE UNI,
      body CLOB COLLATE UNI,
      attachment1_fname VARCHAR(50) COLLATE UNI,
      attachment2_fname VARCHAR(50) COLLATE UNI,
      sent TIMESTAMP)
    VERSION 1.00
    READWRITE
    UNENCRYPTED
    INDEX PAGE SIZE 8192
    BLOB BLOCK SIZE 1024
    PUBLISH BLOCK SIZE 1024
    PUBLISH COMPRESSION 0
    MAX ROW BUFFER SIZE 32768
    MAX INDEX BUFFER SIZE 65536
    MAX BLOB BUFFER SIZE 32768
    MAX PUBLISH BUFFER SIZE 32768';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE TABLE email_message_sent';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "messageID" ON email_message_sent (messageID)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX messageID ON TABLE email_message_sent';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "created" ON email_message_sent (created)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX created ON TABLE email_message_sent';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "from_name" ON email_message_sent (from_name)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX from_name ON TABLE email_message_sent';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "from" ON email_message_sent ("from")';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX from ON TABLE email_message_sent';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "to" ON email_message_sent ("to")';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX to ON TABLE email_message_sent';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "subject" ON email_message_sent (subject)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX subject ON TABLE email_message_sent';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "sent" ON email_message_sent (sent)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX sent ON TABLE email_message_sent';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE TEXT INDEX "body" ON email_message_sent (body COLLATE UNI_CI)
    INDEXED WORD LENGTH 30
    WORD GENERATOR "Default"';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE TEXT INDEX body ON TABLE email_message_sent';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE email_message_sent ADD COLUMN res_num VARCHAR(10) COLLATE UNI AT 2';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN res_num ON TABLE email_message_sent';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "res_num" ON email_message_sent (res_num)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX res_num ON TABLE email_message_sent';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE email_message_sent ADD COLUMN companyID INTEGER AT 3';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN companyID ON TABLE email_message_sent';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "companyID" ON email_message_sent (companyID)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX companyID ON TABLE email_message_sent';
END;
-- Failures of the server's routines.
BEGIN
  EXECUTE IMMEDIATE 'CREATE TABLE errorlog (
      errorID INTEGER GENERATED BY DEFAULT AS IDENTITY (START WITH 0, INCREMENT BY 1),
      createdon TIMESTAMP DEFAULT CURRENT_TIMESTAMP(),
      ref VARCHAR(30) COLLATE UNI,
      details VARCHAR(255) COLLATE UNI,
      "user" VARCHAR(35) COLLATE UNI)
    VERSION 1.00
    READWRITE
    UNENCRYPTED
    INDEX PAGE SIZE 8192
    BLOB BLOCK SIZE 1024
    PUBLISH BLOCK SIZE 1024
    PUBLISH COMPRESSION 0
    MAX ROW BUFFER SIZE 32768
    MAX INDEX BUFFER SIZE 65536
    MAX BLOB BUFFER SIZE 32768
    MAX PUBLISH BUFFER SIZE 32768';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE TABLE errorlog';
END;
-- Notes on guests and on cancelled bookings.
BEGIN
  EXECUTE IMMEDIATE 'CREATE TABLE guest_note (
      noteID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 0, INCREMENT BY 1),
      guestID INTEGER,
      modified TIMESTAMP,
      icon SMALLINT,
      details CLOB COLLATE UNI)
    VERSION 1.00
    READWRITE
    UNENCRYPTED
    INDEX PAGE SIZE 8192
    BLOB BLOCK SIZE 1024
    PUBLISH BLOCK SIZE 1024
    PUBLISH COMPRESSION 0
    MAX ROW BUFFER SIZE 32768
    MAX INDEX BUFFER SIZE 65536
    MAX BLOB BUFFER SIZE 32768
    MAX PUBLISH BUFFER SIZE 32768';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE TABLE guest_note';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "noteID" ON guest_note (noteID)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX noteID ON TABLE guest_note';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "guestID" ON guest_note (guestID)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX guestID ON TABLE guest_note';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "modified" ON guest_note (modified)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX modified ON TABLE guest_note';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE TEXT INDEX "details" ON guest_note (details COLLATE UNI_CI)
    INDEXED WORD LENGTH 30
    WORD GENERATOR "Default"';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE TEXT INDEX details ON TABLE guest_note';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE TABLE cancel_note (
      noteID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 0, INCREMENT BY 1),
      res_num VARCHAR(10) COLLATE UNI,
      details CLOB COLLATE UNI,
      "user" VARCHAR(30) COLLATE UNI,
      modified TIMESTAMP)
    VERSION 1.00
    READWRITE
    UNENCRYPTED
    INDEX PAGE SIZE 8192
    BLOB BLOCK SIZE 1024
    PUBLISH BLOCK SIZE 1024
    PUBLISH COMPRESSION 0
    MAX ROW BUFFER SIZE 32768
    MAX INDEX BUFFER SIZE 65536
    MAX BLOB BUFFER SIZE 32768
    MAX PUBLISH BUFFER SIZE 32768';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE TABLE cancel_note';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "noteID" ON cancel_note (noteID)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX noteID ON TABLE cancel_note';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "res_num" ON cancel_note (res_num)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX res_num ON TABLE cancel_note';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE TEXT INDEX "details" ON cancel_note (details COLLATE UNI_CI)
    INDEXED WORD LENGTH 40
    WORD GENERATOR "Default"';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE TEXT INDEX details ON TABLE cancel_note';
END;
-- Countries by name.
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "countryname" ON country (countryname ASC)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX countryname ON TABLE country';
END;
-- The queue of SMS messages.
BEGIN
  EXECUTE IMMEDIATE 'CREATE TABLE sms_message (
      messageID GUID DEFAULT CURRENT_GUID(),
      smsID INTEGER,
      res_num VARCHAR(10) COLLATE UNI,
      companyID INTEGER,
      created TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
      "to" VARCHAR(15) COLLATE UNI,
      "from" VARCHAR(15) COLLATE UNI,
      message CLOB COLLATE UNI,
      sent TIMESTAMP)
    VERSION 1.00
    READWRITE
    UNENCRYPTED
    INDEX PAGE SIZE 8192
    BLOB BLOCK SIZE 1024
    PUBLISH BLOCK SIZE 1024
    PUBLISH COMPRESSION 0
    MAX ROW BUFFER SIZE 32768
    MAX INDEX BUFFER SIZE 65536
    MAX BLOB BUFFER SIZE 32768
    MAX PUBLISH BUFFER SIZE 32768';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE TABLE sms_message';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "messageID" ON sms_message (messageID)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX messageID ON TABLE sms_message';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "smsID" ON sms_message (smsID)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX smsID ON TABLE sms_message';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "res_num" ON sms_message (res_num)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX res_num ON TABLE sms_message';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "companyID" ON sms_message (companyID)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX companyID ON TABLE sms_message';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "created" ON sms_message (created)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX created ON TABLE sms_message';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "to" ON sms_message ("to")';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX to ON TABLE sms_message';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "from" ON sms_message ("from")';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX from ON TABLE sms_message';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "sent" ON sms_message (sent)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX sent ON TABLE sms_message';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE TEXT INDEX "message" ON sms_message (message COLLATE UNI_CI)
    INDEXED WORD LENGTH 30
    WORD GENERATOR "Default"';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE TEXT INDEX message ON TABLE sms_message';
END;
-- The SMS messages sent.
BEGIN
  EXECUTE IMMEDIATE 'CREATE TABLE sms_message_sent (
      messageID GUID DEFAULT CURRENT_GUID(),
      res_num VARCHAR(10) COLLATE UNI,
      companyID INTEGER,
      created TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
      "to" VARCHAR(15) COLLATE UNI,
      "from" VARCHAR(15) COLLATE UNI,
      message CLOB COLLATE UNI,
      sent TIMESTAMP)
    VERSION 1.00
    READWRITE
    UNENCRYPTED
    INDEX PAGE SIZE 8192
    BLOB BLOCK SIZE 1024
    PUBLISH BLOCK SIZE 1024
    PUBLISH COMPRESSION 0
    MAX ROW BUFFER SIZE 32768
    MAX INDEX BUFFER SIZE 65536
    MAX BLOB BUFFER SIZE 32768
    MAX PUBLISH BUFFER SIZE 32768';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE TABLE sms_message_sent';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "messageID" ON sms_message_sent (messageID)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX messageID ON TABLE sms_message_sent';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "res_num" ON sms_message_sent (res_num)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX res_num ON TABLE sms_message_sent';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "companyID" ON sms_message_sent (companyID)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX companyID ON TABLE sms_message_sent';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "created" ON sms_message_sent (created)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX created ON TABLE sms_message_sent';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "to" ON sms_message_sent ("to")';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX to ON TABLE sms_message_sent';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "from" ON sms_message_sent ("from")';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX from ON TABLE sms_message_sent';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "sent" ON sms_message_sent (sent)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX sent ON TABLE sms_message_sent';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE TEXT INDEX "message" ON sms_message_sent (message COLLATE UNI_CI)
    INDEXED WORD LENGTH 30
    WORD GENERATOR "Default"';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE TEXT INDEX message ON TABLE sms_message_sent';
END;
-- SMS templates: the text is a rich-text document.
BEGIN
  EXECUTE IMMEDIATE 'CREATE TABLE sms_template (
      smsID INTEGER GENERATED BY DEFAULT AS IDENTITY (START WITH 0, INCREMENT BY 1) NOT NULL,
      title VARCHAR(30) COLLATE UNI,
      "from" VARCHAR(15) COLLATE UNI,
      message BLOB,
      "type" SMALLINT,
      days SMALLINT DEFAULT 0,
      active BOOLEAN DEFAULT true)
    VERSION 1.00
    READWRITE
    UNENCRYPTED
    INDEX PAGE SIZE 8192
    BLOB BLOCK SIZE 1024
    PUBLISH BLOCK SIZE 1024
    PUBLISH COMPRESSION 0
    MAX ROW BUFFER SIZE 32768
    MAX INDEX BUFFER SIZE 65536
    MAX BLOB BUFFER SIZE 32768
    MAX PUBLISH BUFFER SIZE 32768';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE TABLE sms_template';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "smsID" ON sms_template (smsID)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX smsID ON TABLE sms_template';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "title" ON sms_template (title)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX title ON TABLE sms_template';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "from" ON sms_template ("from")';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX from ON TABLE sms_template';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "type" ON sms_template ("type")';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX type ON TABLE sms_template';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "days" ON sms_template (days)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX days ON TABLE sms_template';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "active" ON sms_template (active)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX active ON TABLE sms_template';
END;
SET PROGRESS TO 94;
-- The log of the messages exchanged with the channel manager.
BEGIN
  EXECUTE IMMEDIATE 'CREATE TABLE channel_log (
      logID GUID DEFAULT CURRENT_GUID NOT NULL,
      created TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,
      "type" VARCHAR(2) COLLATE UNI NOT NULL,
      "function" VARCHAR(30) COLLATE UNI NOT NULL,
      "data" CLOB COLLATE UNI NOT NULL,
      CONSTRAINT "PrimaryKey" PRIMARY KEY (logID))
    VERSION 1.00
    READWRITE
    UNENCRYPTED
    INDEX PAGE SIZE 8192
    BLOB BLOCK SIZE 1024
    PUBLISH BLOCK SIZE 1024
    PUBLISH COMPRESSION 0
    MAX ROW BUFFER SIZE 32768
    MAX INDEX BUFFER SIZE 65536
    MAX BLOB BUFFER SIZE 32768
    MAX PUBLISH BUFFER SIZE 32768';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE TABLE channel_log';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "created" ON channel_log (created)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX created ON TABLE channel_log';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "type" ON channel_log ("type")';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX type ON TABLE channel_log';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "function" ON channel_log ("function")';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX function ON TABLE channel_log';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE TEXT INDEX "data" ON channel_log ("data" COLLATE UNI_CI)
    INDEXED WORD LENGTH 30
    WORD GENERATOR "Default"';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE TEXT INDEX data ON TABLE channel_log';
END;
-- Reservations: the channel manager's booking ids and the new columns. cc_cv is
-- the card code the front-office clients keep with a booking; it is made as they expect.
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE reservation ADD COLUMN channel_bookingID INTEGER';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN channel_bookingID ON TABLE reservation';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "channel_bookingID" ON reservation (channel_bookingID)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX channel_bookingID ON TABLE reservation';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE reservation ADD COLUMN channel_extbookID INTEGER';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN channel_extbookID ON TABLE reservation';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "channel_extbookID" ON reservation (channel_extbookID)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX channel_extbookID ON TABLE reservation';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE reservation ALTER COLUMN channel_extbookID AS VARCHAR(50) COLLATE UNI';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ALTER COLUMN channel_extbookID ON TABLE reservation';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE reservation ADD COLUMN cc_cv VARCHAR(12) COLLATE UNI AT 33';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN cc_cv ON TABLE reservation';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE reservation ADD COLUMN createdon TIMESTAMP DEFAULT CURRENT_TIMESTAMP() AT 58';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN createdon ON TABLE reservation';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE reservation ADD COLUMN disc_nights SMALLINT AT 28';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN disc_nights ON TABLE reservation';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE reservation ADD COLUMN housekeeping_comment VARCHAR(50) COLLATE UNI AT 62';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN housekeeping_comment ON TABLE reservation';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE reservation ADD COLUMN do_not_move BOOLEAN DEFAULT false AT 63';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN do_not_move ON TABLE reservation';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE reservation ADD COLUMN comments_alert BOOLEAN DEFAULT false AT 64';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN comments_alert ON TABLE reservation';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "disc_type" ON reservation (disc_type)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX disc_type ON TABLE reservation';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE reservation ALTER COLUMN channel_bookingID AS VARCHAR(50) COLLATE UNI';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ALTER COLUMN channel_bookingID ON TABLE reservation';
END;
-- Indexes of the guest, call, post code and travel agent look-ups.
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "guestID" ON guest (guestID)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX guestID ON TABLE guest';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "companyID" ON guest (companyID)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX companyID ON TABLE guest';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "familyname" ON guest (familyname)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX familyname ON TABLE guest';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "TheDate" ON pabxunknown (TheDate)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX TheDate ON TABLE pabxunknown';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "suburb" ON postcodes (suburb)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX suburb ON TABLE postcodes';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "agentID" ON travelagent (agentID)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX agentID ON TABLE travelagent';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "agent_name" ON travelagent (agent_name)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX agent_name ON TABLE travelagent';
END;
SET PROGRESS TO 95;
-- The channel manager's room ids of a room type.
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE roomtype ADD COLUMN channel_roomID INTEGER';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN channel_roomID ON TABLE roomtype';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "channel_roomID" ON roomtype (channel_roomID)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX channel_roomID ON TABLE roomtype';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE roomtype ADD COLUMN channel_roomID2 INTEGER';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN channel_roomID2 ON TABLE roomtype';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "channel_roomID2" ON roomtype (channel_roomID2)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX channel_roomID2 ON TABLE roomtype';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE roomtype ADD COLUMN channel_roomID3 INTEGER';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN channel_roomID3 ON TABLE roomtype';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "channel_roomID3" ON roomtype (channel_roomID3)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX channel_roomID3 ON TABLE roomtype';
END;
-- Settings: channel manager, formats, mail, backups, SMS, purges and statistics.
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE master ADD COLUMN cm_username VARCHAR(255) COLLATE UNI AT 66';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN cm_username ON TABLE master';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE master ADD COLUMN cm_password VARCHAR(25) COLLATE UNI AT 67';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN cm_password ON TABLE master';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE master ADD COLUMN cm_type SMALLINT DEFAULT 1 AT 66';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN cm_type ON TABLE master';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE master ADD COLUMN cm_hotelID INTEGER AT 69';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN cm_hotelID ON TABLE master';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE master ALTER COLUMN cm_hotelID AS VARCHAR(40) COLLATE UNI';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ALTER COLUMN cm_hotelID ON TABLE master';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE master ADD COLUMN cm_hotelname VARCHAR(50) COLLATE UNI AT 70';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN cm_hotelname ON TABLE master';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE master ADD COLUMN format_curr_symbol VARCHAR(1) COLLATE UNI DEFAULT ''$''';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN format_curr_symbol ON TABLE master';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE master ADD COLUMN format_curr_decimals SMALLINT DEFAULT 2';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN format_curr_decimals ON TABLE master';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE master ADD COLUMN format_curr_layout SMALLINT DEFAULT 0';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN format_curr_layout ON TABLE master';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE master ADD COLUMN format_date VARCHAR(15) COLLATE UNI DEFAULT ''dd-MM-yyyy''';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN format_date ON TABLE master';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE master ADD COLUMN format_time VARCHAR(15) COLLATE UNI DEFAULT ''hhtt''';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN format_time ON TABLE master';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE master ADD COLUMN pabxformat SMALLINT DEFAULT 0 NOT NULL AT 24';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN pabxformat ON TABLE master';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE master ALTER COLUMN mail_auth_user AS VARCHAR(50) COLLATE UNI';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ALTER COLUMN mail_auth_user ON TABLE master';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE master ADD COLUMN backuplast TIMESTAMP DEFAULT CURRENT_TIMESTAMP';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN backuplast ON TABLE master';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE master ADD COLUMN backupdays SMALLINT DEFAULT 4';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN backupdays ON TABLE master';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE master ADD COLUMN mail_max_batch SMALLINT DEFAULT 10 AT 58';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN mail_max_batch ON TABLE master';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE master ADD COLUMN report_title_case BOOLEAN DEFAULT false AT 33';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN report_title_case ON TABLE master';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE master ADD COLUMN otherID_name VARCHAR(20) COLLATE UNI DEFAULT ''OtherID'' AT 68';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN otherID_name ON TABLE master';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE master DROP COLUMN conf_send_immediate';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to DROP COLUMN conf_send_immediate ON TABLE master';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE master ADD COLUMN sms_type SMALLINT DEFAULT 1 AT 74';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN sms_type ON TABLE master';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE master ADD COLUMN sms_username VARCHAR(255) COLLATE UNI AT 75';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN sms_username ON TABLE master';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE master ADD COLUMN sms_password VARCHAR(25) COLLATE UNI AT 76';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN sms_password ON TABLE master';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE master ADD COLUMN sms_from VARCHAR(15) COLLATE UNI DEFAULT '''' AT 77';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN sms_from ON TABLE master';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE master ADD COLUMN sms_OK BOOLEAN DEFAULT false AT 78';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN sms_OK ON TABLE master';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE master ADD COLUMN sms_send_after TIME DEFAULT TIME ''07:00'' AT 79';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN sms_send_after ON TABLE master';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE master ADD COLUMN sms_send_before TIME DEFAULT TIME ''21:00'' AT 80';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN sms_send_before ON TABLE master';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE master ADD COLUMN purge_cc SMALLINT DEFAULT 0 AT 68';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN purge_cc ON TABLE master';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE master ADD COLUMN purge_auditlog SMALLINT DEFAULT 0 AT 69';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN purge_auditlog ON TABLE master';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE master ADD COLUMN purge_errorlog SMALLINT DEFAULT 0 AT 70';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN purge_errorlog ON TABLE master';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE master ADD COLUMN purge_emails SMALLINT DEFAULT 0 AT 71';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN purge_emails ON TABLE master';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE master ADD COLUMN purge_sms SMALLINT DEFAULT 0 AT 72';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN purge_sms ON TABLE master';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE master ADD COLUMN purge_channel SMALLINT DEFAULT 0 AT 73';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN purge_channel ON TABLE master';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE master ADD COLUMN statlast TIMESTAMP DEFAULT CURRENT_TIMESTAMP - INTERVAL ''1'' DAY AT 95';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN statlast ON TABLE master';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE master ADD COLUMN statdays SMALLINT DEFAULT 1 AT 96';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN statdays ON TABLE master';
END;
-- Keys of the lists become identity columns; mail templates get an attachment.
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE screenlist ALTER COLUMN screenID AS INTEGER GENERATED BY DEFAULT AS IDENTITY (START WITH 0, INCREMENT BY 1) NOT NULL';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ALTER COLUMN screenID ON TABLE screenlist';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE mailmerge ALTER COLUMN mailID AS INTEGER GENERATED BY DEFAULT AS IDENTITY (START WITH 0, INCREMENT BY 1) NOT NULL';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ALTER COLUMN mailID ON TABLE mailmerge';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE mailcategory ALTER COLUMN mailcategoryID AS INTEGER GENERATED BY DEFAULT AS IDENTITY (START WITH 0, INCREMENT BY 1) NOT NULL';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ALTER COLUMN mailcategoryID ON TABLE mailcategory';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE mailmerge ADD COLUMN attachment_fname VARCHAR(50) COLLATE UNI';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN attachment_fname ON TABLE mailmerge';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE mailmerge ADD COLUMN attachment BLOB';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN attachment ON TABLE mailmerge';
END;
-- Sources and purposes can be retired; packages belong to a room type.
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE source ADD COLUMN active BOOLEAN DEFAULT true';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN active ON TABLE source';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "active" ON source (active)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX active ON TABLE source';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE purpose ADD COLUMN active BOOLEAN DEFAULT true';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN active ON TABLE purpose';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE INDEX "active" ON purpose (active)';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to CREATE INDEX active ON TABLE purpose';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE package ADD COLUMN roomtype VARCHAR(10) COLLATE UNI AT 34';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ADD COLUMN roomtype ON TABLE package';
END;
-- User names of 40 characters.
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE trans ALTER COLUMN user_name AS VARCHAR(30) COLLATE UNI';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ALTER COLUMN user_name ON TABLE trans';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE trans ALTER COLUMN user_name AS VARCHAR(40) COLLATE UNI';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ALTER COLUMN user_name ON TABLE trans';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE reservation ALTER COLUMN username AS VARCHAR(40) COLLATE UNI';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ALTER COLUMN username ON TABLE reservation';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE cancel_note ALTER COLUMN "user" AS VARCHAR(40) COLLATE UNI';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ALTER COLUMN user ON TABLE cancel_note';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE alertmessage ALTER COLUMN processedby AS VARCHAR(40) COLLATE UNI';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ALTER COLUMN processedby ON TABLE alertmessage';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE auditlog ALTER COLUMN "user" AS VARCHAR(40) COLLATE UNI DEFAULT CURRENT_USER() NOT NULL';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ALTER COLUMN user ON TABLE auditlog';
END;
BEGIN
  EXECUTE IMMEDIATE 'ALTER TABLE errorlog ALTER COLUMN "user" AS VARCHAR(40) COLLATE UNI';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to ALTER COLUMN user ON TABLE errorlog';
END;
SET PROGRESS TO 100;
END
