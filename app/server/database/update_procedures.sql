-- The stored routines of the hotel database, each dropped and made again so
-- that the text of this version replaces an older one: the fill procedures of
-- the list tables, the worded date, the availability procedures of the channel
-- manager, the connected-session count, the table, backup, store and user
-- tools, and the stay total with its discounts. Runs first in every upgrade.
-- Every step is a block of its own that fails alone with a status message
-- "Failed to ..." (a drop of a routine that does not exist yet among them).
--
-- The routines reach tables only through statements prepared when they run,
-- so they can be made before the upgrade adds the columns they read.
SCRIPT
BEGIN
-- Fill procedures of the list tables: the row of the key is updated, or inserted when missing.
BEGIN
  EXECUTE IMMEDIATE 'DROP PROCEDURE upgrade_reportlist';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to drop upgrade_reportlist';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE PROCEDURE upgrade_reportlist (IN reportID INTEGER, IN sectionID INTEGER, IN title VARCHAR(50), IN description VARCHAR(100))
    BEGIN
      DECLARE s STATEMENT;
      DECLARE changed INTEGER DEFAULT 0;
      PREPARE s FROM ''UPDATE reportlist SET sectionID = ?, title = ?, description = ? WHERE reportID = ?'';
      EXECUTE s USING sectionID, title, description, reportID;
      SET changed = ROWSAFFECTED(s);
      UNPREPARE s;
      IF changed = 0 THEN
        EXECUTE IMMEDIATE ''INSERT INTO reportlist (reportID, sectionID, title, description) VALUES (?, ?, ?, ?)''
          USING reportID, sectionID, title, description;
      END IF;
    END
    VERSION 1.00';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to create upgrade_reportlist';
END;
BEGIN
  EXECUTE IMMEDIATE 'DROP PROCEDURE upgrade_screenlist';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to drop upgrade_screenlist';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE PROCEDURE upgrade_screenlist (IN screenID INTEGER, IN title VARCHAR(50))
    BEGIN
      DECLARE s STATEMENT;
      DECLARE changed INTEGER DEFAULT 0;
      PREPARE s FROM ''UPDATE screenlist SET title = ? WHERE screenID = ?'';
      EXECUTE s USING title, screenID;
      SET changed = ROWSAFFECTED(s);
      UNPREPARE s;
      IF changed = 0 THEN
        EXECUTE IMMEDIATE ''INSERT INTO screenlist (screenID, title) VALUES (?, ?)'' USING screenID, title;
      END IF;
    END
    VERSION 1.00';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to create upgrade_screenlist';
END;
BEGIN
  EXECUTE IMMEDIATE 'DROP PROCEDURE upgrade_mailcategory';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to drop upgrade_mailcategory';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE PROCEDURE upgrade_mailcategory (IN mailcategoryID INTEGER, IN mail_category VARCHAR(50))
    BEGIN
      DECLARE s STATEMENT;
      DECLARE changed INTEGER DEFAULT 0;
      PREPARE s FROM ''UPDATE mailcategory SET mail_category = ? WHERE mailcategoryID = ?'';
      EXECUTE s USING mail_category, mailcategoryID;
      SET changed = ROWSAFFECTED(s);
      UNPREPARE s;
      IF changed = 0 THEN
        EXECUTE IMMEDIATE ''INSERT INTO mailcategory (mailcategoryID, mail_category) VALUES (?, ?)''
          USING mailcategoryID, mail_category;
      END IF;
    END
    VERSION 1.00';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to create upgrade_mailcategory';
END;
-- A date and time in words, as "Mon, 1st Jan 2024 @2pm": the day, the month, the
-- year only when asked, and the hour in the engine's time format "hn" in lower case.
BEGIN
  EXECUTE IMMEDIATE 'DROP FUNCTION worded_datetime';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to drop worded_datetime';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE FUNCTION worded_datetime (IN myTimestamp TIMESTAMP, IN includeYear BOOLEAN) RETURNS VARCHAR(50)
    BEGIN
      DECLARE dayOfMonth INTEGER;
      DECLARE suffix VARCHAR(2);
      DECLARE worded VARCHAR(50);
      IF myTimestamp IS NULL THEN
        RETURN NULL;
      END IF;
      SET dayOfMonth = EXTRACT(DAY FROM myTimestamp);
      SET suffix = CASE WHEN dayOfMonth IN (1, 21, 31) THEN ''st'' WHEN dayOfMonth IN (2, 22) THEN ''nd''
                        WHEN dayOfMonth IN (3, 23) THEN ''rd'' ELSE ''th'' END;
      SET worded = CASE EXTRACT(DAYOFWEEK FROM myTimestamp) WHEN 1 THEN ''Mon'' WHEN 2 THEN ''Tue'' WHEN 3 THEN ''Wed''
                     WHEN 4 THEN ''Thu'' WHEN 5 THEN ''Fri'' WHEN 6 THEN ''Sat'' ELSE ''Sun'' END
        + '', '' + CAST(dayOfMonth AS VARCHAR(2)) + suffix + '' ''
        + CASE EXTRACT(MONTH FROM myTimestamp) WHEN 1 THEN ''Jan'' WHEN 2 THEN ''Feb'' WHEN 3 THEN ''Mar'' WHEN 4 THEN ''Apr''
            WHEN 5 THEN ''May'' WHEN 6 THEN ''Jun'' WHEN 7 THEN ''Jul'' WHEN 8 THEN ''Aug'' WHEN 9 THEN ''Sep''
            WHEN 10 THEN ''Oct'' WHEN 11 THEN ''Nov'' ELSE ''Dec'' END;
      IF includeYear THEN
        SET worded = worded + '' '' + CAST(EXTRACT(YEAR FROM myTimestamp) AS VARCHAR(4));
      END IF;
      RETURN worded + '' @'' + LOWER(CAST(CAST(myTimestamp AS TIME) AS VARCHAR(10) TIME FORMAT ''hn''));
    END
    VERSION 1.00';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to create worded_datetime';
END;
-- No longer used.
BEGIN
  EXECUTE IMMEDIATE 'DROP PROCEDURE get_allotment';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to drop get_allotment';
END;
-- Availability per room type from startdate for numdays days: roomtype,
-- channel_roomID, roomtypecount (the active rooms that count for availability)
-- and D0, D1, ... (the rooms of the type that current reservations occupy on
-- startdate + n). channelonly: only the room types mapped to a channel room.
BEGIN
  EXECUTE IMMEDIATE 'DROP PROCEDURE get_allotments';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to drop get_allotments';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE PROCEDURE get_allotments (IN startdate DATE, IN numdays INTEGER, IN channelonly BOOLEAN, IN checkin_time TIME)
    BEGIN
      DECLARE c CURSOR WITH RETURN FOR s;
      DECLARE n INTEGER DEFAULT 0;
      DECLARE dayText VARCHAR(10);
      DECLARE marks VARCHAR(1000000) DEFAULT '''';
      DECLARE maxima VARCHAR(1000000) DEFAULT '''';
      DECLARE sums VARCHAR(1000000) DEFAULT '''';
      WHILE n < numdays DO
        SET dayText = CAST(startdate + CAST(n AS INTERVAL DAY) AS VARCHAR(10));
        SET marks = marks + '', MAX(IF(CAST(ar_time AS DATE) <= DATE '''''' + dayText + '''''' AND TIMESTAMP '''''' + dayText + '' ''
          + CAST(checkin_time AS VARCHAR(12)) + '''''' < dep_time THEN 1 ELSE 0)) AS D'' + CAST(n AS VARCHAR(10));
        SET maxima = maxima + '', MAX(D'' + CAST(n AS VARCHAR(10)) + '') AS D'' + CAST(n AS VARCHAR(10));
        SET sums = sums + '', SUM(COALESCE(channel_result.D'' + CAST(n AS VARCHAR(10)) + '', 0)) AS D'' + CAST(n AS VARCHAR(10));
        SET n = n + 1;
      END WHILE;
      BEGIN
        EXECUTE IMMEDIATE ''DROP TABLE restemp'';
      EXCEPTION
      END;
      EXECUTE IMMEDIATE ''CREATE TEMPORARY TABLE restemp (res_num VARCHAR(10) COLLATE UNI NOT NULL, roomID BIGINT, ar_time TIMESTAMP, dep_time TIMESTAMP, status SMALLINT DEFAULT 0, CONSTRAINT "PrimaryKey" PRIMARY KEY (res_num))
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
    MAX PUBLISH BUFFER SIZE 32768'';
      EXECUTE IMMEDIATE ''CREATE INDEX "roomID" ON restemp (roomID)'';
      EXECUTE IMMEDIATE ''CREATE INDEX "ar_time" ON restemp (ar_time)'';
      EXECUTE IMMEDIATE ''CREATE INDEX "dep_time" ON restemp (dep_time)'';
      EXECUTE IMMEDIATE ''CREATE INDEX "status" ON restemp (status)'';
      EXECUTE IMMEDIATE ''INSERT INTO restemp (res_num, roomID, ar_time, dep_time, status) SELECT res_num, roomID, ar_time, dep_time, status FROM reservation WHERE CAST(dep_time AS DATE) >= CURRENT_DATE AND status <> 30 AND status <> 35 AND status <> 40'';
      BEGIN
        EXECUTE IMMEDIATE ''DROP TABLE channel_union'';
      EXCEPTION
      END;
      EXECUTE IMMEDIATE ''CREATE TEMPORARY TABLE channel_union AS SELECT roomID'' + marks + '' FROM restemp GROUP BY roomID WITH DATA VERSION 0.00 READWRITE UNENCRYPTED INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 PUBLISH BLOCK SIZE 1024 PUBLISH COMPRESSION 0 MAX ROW BUFFER SIZE 32768 MAX INDEX BUFFER SIZE 65536 MAX BLOB BUFFER SIZE 32768 MAX PUBLISH BUFFER SIZE 32768'';
      BEGIN
        EXECUTE IMMEDIATE ''DROP TABLE channel_result'';
      EXCEPTION
      END;
      EXECUTE IMMEDIATE ''CREATE TEMPORARY TABLE channel_result AS SELECT roomID'' + maxima + '' FROM channel_union GROUP BY roomID WITH DATA VERSION 0.00 READWRITE UNENCRYPTED INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 PUBLISH BLOCK SIZE 1024 PUBLISH COMPRESSION 0 MAX ROW BUFFER SIZE 32768 MAX INDEX BUFFER SIZE 65536 MAX BLOB BUFFER SIZE 32768 MAX PUBLISH BUFFER SIZE 32768'';
      PREPARE s FROM ''SELECT roomtype.roomtype, roomtype.channel_roomID, COUNT(rooms.roomID) AS roomtypecount'' + sums
        + '' FROM roomtype JOIN rooms ON rooms.roomtype = roomtype.roomtype''
        + '' LEFT JOIN channel_result ON channel_result.roomID = rooms.roomID''
        + '' WHERE rooms.effects_availability = TRUE AND rooms.roomactive = TRUE''
        + IF(channelonly = TRUE THEN '' AND roomtype.channel_roomID IS NOT NULL'' ELSE '''')
        + '' GROUP BY roomtype.roomtype, roomtype.channel_roomID ORDER BY roomtype.roomtype'';
      OPEN c;
    END
    VERSION 1.00';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to create get_allotments';
END;
-- The same for the room types mapped to one channel room id, a room counting as
-- occupied on a day when a reservation or a channel block covers it.
BEGIN
  EXECUTE IMMEDIATE 'DROP PROCEDURE channel_block_allotment';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to drop channel_block_allotment';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE PROCEDURE channel_block_allotment (IN channel_roomID INTEGER, IN startdate DATE, IN numdays INTEGER, IN checkin_time TIME)
    BEGIN
      DECLARE c CURSOR WITH RETURN FOR s;
      DECLARE n INTEGER DEFAULT 0;
      DECLARE dayText VARCHAR(10);
      DECLARE marks VARCHAR(1000000) DEFAULT '''';
      DECLARE maxima VARCHAR(1000000) DEFAULT '''';
      DECLARE sums VARCHAR(1000000) DEFAULT '''';
      WHILE n < numdays DO
        SET dayText = CAST(startdate + CAST(n AS INTERVAL DAY) AS VARCHAR(10));
        SET marks = marks + '', MAX(IF(CAST(ar_time AS DATE) <= DATE '''''' + dayText + '''''' AND TIMESTAMP '''''' + dayText + '' ''
          + CAST(checkin_time AS VARCHAR(12)) + '''''' < dep_time THEN 1 ELSE 0)) AS D'' + CAST(n AS VARCHAR(10));
        SET maxima = maxima + '', MAX(D'' + CAST(n AS VARCHAR(10)) + '') AS D'' + CAST(n AS VARCHAR(10));
        SET sums = sums + '', SUM(COALESCE(channel_result.D'' + CAST(n AS VARCHAR(10)) + '', 0)) AS D'' + CAST(n AS VARCHAR(10));
        SET n = n + 1;
      END WHILE;
      BEGIN
        EXECUTE IMMEDIATE ''DROP TABLE restemp'';
      EXCEPTION
      END;
      EXECUTE IMMEDIATE ''CREATE TEMPORARY TABLE restemp (res_num VARCHAR(10) COLLATE UNI NOT NULL, roomID BIGINT, ar_time TIMESTAMP, dep_time TIMESTAMP, status SMALLINT DEFAULT 0, CONSTRAINT "PrimaryKey" PRIMARY KEY (res_num))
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
    MAX PUBLISH BUFFER SIZE 32768'';
      EXECUTE IMMEDIATE ''CREATE INDEX "roomID" ON restemp (roomID)'';
      EXECUTE IMMEDIATE ''CREATE INDEX "ar_time" ON restemp (ar_time)'';
      EXECUTE IMMEDIATE ''CREATE INDEX "dep_time" ON restemp (dep_time)'';
      EXECUTE IMMEDIATE ''CREATE INDEX "status" ON restemp (status)'';
      EXECUTE IMMEDIATE ''INSERT INTO restemp (res_num, roomID, ar_time, dep_time, status) SELECT res_num, roomID, ar_time, dep_time, status FROM reservation WHERE CAST(dep_time AS DATE) >= CURRENT_DATE AND status <> 30 AND status <> 35 AND status <> 40'';
      BEGIN
        EXECUTE IMMEDIATE ''DROP TABLE cblocktemp'';
      EXCEPTION
      END;
      EXECUTE IMMEDIATE ''CREATE TEMPORARY TABLE cblocktemp (blockID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 0, INCREMENT BY 1), roomID INTEGER, ar_time TIMESTAMP, dep_time TIMESTAMP, status SMALLINT DEFAULT 0, CONSTRAINT "PrimaryKey" PRIMARY KEY (blockID))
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
    MAX PUBLISH BUFFER SIZE 32768'';
      EXECUTE IMMEDIATE ''INSERT INTO cblocktemp (roomID, ar_time, dep_time, status) SELECT roomID, ar_time, dep_time, status FROM channel_blocks WHERE CAST(dep_time AS DATE) >= CURRENT_DATE AND status <> 30 AND status <> 35 AND status <> 40'';
      BEGIN
        EXECUTE IMMEDIATE ''DROP TABLE channel_union'';
      EXCEPTION
      END;
      EXECUTE IMMEDIATE ''CREATE TEMPORARY TABLE channel_union AS SELECT roomID'' + marks + '' FROM restemp GROUP BY roomID UNION ALL SELECT roomID'' + marks + '' FROM cblocktemp GROUP BY roomID WITH DATA VERSION 0.00 READWRITE UNENCRYPTED INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 PUBLISH BLOCK SIZE 1024 PUBLISH COMPRESSION 0 MAX ROW BUFFER SIZE 32768 MAX INDEX BUFFER SIZE 65536 MAX BLOB BUFFER SIZE 32768 MAX PUBLISH BUFFER SIZE 32768'';
      BEGIN
        EXECUTE IMMEDIATE ''DROP TABLE channel_result'';
      EXCEPTION
      END;
      EXECUTE IMMEDIATE ''CREATE TEMPORARY TABLE channel_result AS SELECT roomID'' + maxima + '' FROM channel_union GROUP BY roomID WITH DATA VERSION 0.00 READWRITE UNENCRYPTED INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 PUBLISH BLOCK SIZE 1024 PUBLISH COMPRESSION 0 MAX ROW BUFFER SIZE 32768 MAX INDEX BUFFER SIZE 65536 MAX BLOB BUFFER SIZE 32768 MAX PUBLISH BUFFER SIZE 32768'';
      PREPARE s FROM ''SELECT roomtype.roomtype, roomtype.channel_roomID, COUNT(rooms.roomID) AS roomtypecount'' + sums
        + '' FROM roomtype JOIN rooms ON rooms.roomtype = roomtype.roomtype''
        + '' LEFT JOIN channel_result ON channel_result.roomID = rooms.roomID''
        + '' WHERE rooms.effects_availability = TRUE AND rooms.roomactive = TRUE''
        + '' AND roomtype.channel_roomID = ?''
        + '' GROUP BY roomtype.roomtype, roomtype.channel_roomID ORDER BY roomtype.roomtype'';
      OPEN c USING channel_roomID;
    END
    VERSION 1.00';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to create channel_block_allotment';
END;
-- The same for every room type (channelonly: those mapped to a channel room).
BEGIN
  EXECUTE IMMEDIATE 'DROP PROCEDURE channel_block_allotments';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to drop channel_block_allotments';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE PROCEDURE channel_block_allotments (IN startdate DATE, IN numdays INTEGER, IN channelonly BOOLEAN, IN checkin_time TIME)
    BEGIN
      DECLARE c CURSOR WITH RETURN FOR s;
      DECLARE n INTEGER DEFAULT 0;
      DECLARE dayText VARCHAR(10);
      DECLARE marks VARCHAR(1000000) DEFAULT '''';
      DECLARE maxima VARCHAR(1000000) DEFAULT '''';
      DECLARE sums VARCHAR(1000000) DEFAULT '''';
      WHILE n < numdays DO
        SET dayText = CAST(startdate + CAST(n AS INTERVAL DAY) AS VARCHAR(10));
        SET marks = marks + '', MAX(IF(CAST(ar_time AS DATE) <= DATE '''''' + dayText + '''''' AND TIMESTAMP '''''' + dayText + '' ''
          + CAST(checkin_time AS VARCHAR(12)) + '''''' < dep_time THEN 1 ELSE 0)) AS D'' + CAST(n AS VARCHAR(10));
        SET maxima = maxima + '', MAX(D'' + CAST(n AS VARCHAR(10)) + '') AS D'' + CAST(n AS VARCHAR(10));
        SET sums = sums + '', SUM(COALESCE(channel_result.D'' + CAST(n AS VARCHAR(10)) + '', 0)) AS D'' + CAST(n AS VARCHAR(10));
        SET n = n + 1;
      END WHILE;
      BEGIN
        EXECUTE IMMEDIATE ''DROP TABLE restemp'';
      EXCEPTION
      END;
      EXECUTE IMMEDIATE ''CREATE TEMPORARY TABLE restemp (res_num VARCHAR(10) COLLATE UNI NOT NULL, roomID BIGINT, ar_time TIMESTAMP, dep_time TIMESTAMP, status SMALLINT DEFAULT 0, CONSTRAINT "PrimaryKey" PRIMARY KEY (res_num))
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
    MAX PUBLISH BUFFER SIZE 32768'';
      EXECUTE IMMEDIATE ''CREATE INDEX "roomID" ON restemp (roomID)'';
      EXECUTE IMMEDIATE ''CREATE INDEX "ar_time" ON restemp (ar_time)'';
      EXECUTE IMMEDIATE ''CREATE INDEX "dep_time" ON restemp (dep_time)'';
      EXECUTE IMMEDIATE ''CREATE INDEX "status" ON restemp (status)'';
      EXECUTE IMMEDIATE ''INSERT INTO restemp (res_num, roomID, ar_time, dep_time, status) SELECT res_num, roomID, ar_time, dep_time, status FROM reservation WHERE CAST(dep_time AS DATE) >= CURRENT_DATE AND status <> 30 AND status <> 35 AND status <> 40'';
      BEGIN
        EXECUTE IMMEDIATE ''DROP TABLE cblocktemp'';
      EXCEPTION
      END;
      EXECUTE IMMEDIATE ''CREATE TEMPORARY TABLE cblocktemp (blockID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 0, INCREMENT BY 1), roomID INTEGER, ar_time TIMESTAMP, dep_time TIMESTAMP, status SMALLINT DEFAULT 0, CONSTRAINT "PrimaryKey" PRIMARY KEY (blockID))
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
    MAX PUBLISH BUFFER SIZE 32768'';
      EXECUTE IMMEDIATE ''INSERT INTO cblocktemp (roomID, ar_time, dep_time, status) SELECT roomID, ar_time, dep_time, status FROM channel_blocks WHERE CAST(dep_time AS DATE) >= CURRENT_DATE AND status <> 30 AND status <> 35 AND status <> 40'';
      BEGIN
        EXECUTE IMMEDIATE ''DROP TABLE channel_union'';
      EXCEPTION
      END;
      EXECUTE IMMEDIATE ''CREATE TEMPORARY TABLE channel_union AS SELECT roomID'' + marks + '' FROM restemp GROUP BY roomID UNION ALL SELECT roomID'' + marks + '' FROM cblocktemp GROUP BY roomID WITH DATA VERSION 0.00 READWRITE UNENCRYPTED INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 PUBLISH BLOCK SIZE 1024 PUBLISH COMPRESSION 0 MAX ROW BUFFER SIZE 32768 MAX INDEX BUFFER SIZE 65536 MAX BLOB BUFFER SIZE 32768 MAX PUBLISH BUFFER SIZE 32768'';
      BEGIN
        EXECUTE IMMEDIATE ''DROP TABLE channel_result'';
      EXCEPTION
      END;
      EXECUTE IMMEDIATE ''CREATE TEMPORARY TABLE channel_result AS SELECT roomID'' + maxima + '' FROM channel_union GROUP BY roomID WITH DATA VERSION 0.00 READWRITE UNENCRYPTED INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 PUBLISH BLOCK SIZE 1024 PUBLISH COMPRESSION 0 MAX ROW BUFFER SIZE 32768 MAX INDEX BUFFER SIZE 65536 MAX BLOB BUFFER SIZE 32768 MAX PUBLISH BUFFER SIZE 32768'';
      PREPARE s FROM ''SELECT roomtype.roomtype, roomtype.channel_roomID, COUNT(rooms.roomID) AS roomtypecount'' + sums
        + '' FROM roomtype JOIN rooms ON rooms.roomtype = roomtype.roomtype''
        + '' LEFT JOIN channel_result ON channel_result.roomID = rooms.roomID''
        + '' WHERE rooms.effects_availability = TRUE AND rooms.roomactive = TRUE''
        + IF(channelonly = TRUE THEN '' AND roomtype.channel_roomID IS NOT NULL'' ELSE '''')
        + '' GROUP BY roomtype.roomtype, roomtype.channel_roomID ORDER BY roomtype.roomtype'';
      OPEN c;
    END
    VERSION 1.00';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to create channel_block_allotments';
END;
-- The number of connected server sessions.
BEGIN
  EXECUTE IMMEDIATE 'DROP FUNCTION connected_users';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to drop connected_users';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE FUNCTION connected_users () RETURNS INTEGER
    BEGIN
      DECLARE c CURSOR FOR s;
      DECLARE found INTEGER DEFAULT 0;
      PREPARE s FROM ''SELECT COUNT(*) FROM CONFIGURATION.ServerSessions WHERE Connected = TRUE'';
      OPEN c;
      FETCH FIRST FROM c INTO found;
      CLOSE c;
      RETURN found;
    END
    VERSION 1.00';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to create connected_users';
END;
-- The connected server sessions in the temporary table connected_sessions; false when that fails.
BEGIN
  EXECUTE IMMEDIATE 'DROP FUNCTION connected_sessions';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to drop connected_sessions';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE FUNCTION connected_sessions () RETURNS BOOLEAN
    BEGIN
      DECLARE made BOOLEAN DEFAULT TRUE;
      BEGIN
        EXECUTE IMMEDIATE ''DROP TABLE connected_sessions'';
      EXCEPTION
      END;
      BEGIN
        EXECUTE IMMEDIATE ''CREATE TEMPORARY TABLE connected_sessions AS SELECT * FROM CONFIGURATION.ServerSessions WHERE Connected = TRUE WITH DATA VERSION 0.00 READWRITE UNENCRYPTED INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 PUBLISH BLOCK SIZE 1024 PUBLISH COMPRESSION 0 MAX ROW BUFFER SIZE 32768 MAX INDEX BUFFER SIZE 65536 MAX BLOB BUFFER SIZE 32768 MAX PUBLISH BUFFER SIZE 32768'';
      EXCEPTION
        SET made = FALSE;
      END;
      RETURN made;
    END
    VERSION 1.00';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to create connected_sessions';
END;
-- Table maintenance: 'V' verify, 'R' repair, 'O' optimize the named table;
-- Result is the statement's result. Names are quoted as identifiers.
BEGIN
  EXECUTE IMMEDIATE 'DROP PROCEDURE table_tool';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to drop table_tool';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE PROCEDURE table_tool (IN TableName VARCHAR(128), IN Command VARCHAR(1), OUT Result BOOLEAN)
    BEGIN
      DECLARE s STATEMENT;
      DECLARE verb VARCHAR(10);
      SET Result = FALSE;
      SET verb = CASE Command WHEN ''V'' THEN ''VERIFY'' WHEN ''R'' THEN ''REPAIR'' WHEN ''O'' THEN ''OPTIMIZE'' ELSE '''' END;
      IF verb <> '''' THEN
        PREPARE s FROM verb + '' TABLE '' + QUOTEDSTR(TableName USING ''"'');
        EXECUTE s;
        SET Result = STMTRESULT(s);
        UNPREPARE s;
      END IF;
    END
    VERSION 1.00';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to create table_tool';
END;
-- 'B': a backup of the database, catalog included, as the file in the store.
BEGIN
  EXECUTE IMMEDIATE 'DROP PROCEDURE backup_tool';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to drop backup_tool';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE PROCEDURE backup_tool (IN DatabaseName VARCHAR(128), IN FileName VARCHAR(255), IN StoreName VARCHAR(128), IN Description VARCHAR(255), IN Command VARCHAR(1))
    BEGIN
      IF Command = ''B'' THEN
        EXECUTE IMMEDIATE ''BACKUP DATABASE '' + QUOTEDSTR(DatabaseName USING ''"'') + '' AS '' + QUOTEDSTR(FileName USING ''"'')
          + '' TO STORE '' + QUOTEDSTR(StoreName USING ''"'') + '' DESCRIPTION '' + QUOTEDSTR(Description) + '' INCLUDE CATALOG'';
      END IF;
    END
    VERSION 1.00';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to create backup_tool';
END;
-- 'D': deletes the file from the store.
BEGIN
  EXECUTE IMMEDIATE 'DROP PROCEDURE store_tool';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to drop store_tool';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE PROCEDURE store_tool (IN FileName VARCHAR(255), IN StoreName VARCHAR(128), IN Command VARCHAR(1))
    BEGIN
      IF Command = ''D'' THEN
        EXECUTE IMMEDIATE ''DELETE FILE '' + QUOTEDSTR(FileName USING ''"'') + '' FROM STORE '' + QUOTEDSTR(StoreName USING ''"'');
      END IF;
    END
    VERSION 1.00';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to create store_tool';
END;
-- User tools. 'B' backs the engine users other than System and ignoreUser up into
-- usersbackup (no rights for Public), each password scrambled under a modifier
-- drawn per user; 'E' scrambles inputStr under modifier into outputStr: each
-- character becomes 31 + its place among the characters 32 to 126 (0 when it is
-- none of them) + modifier - 29, the numbers led and separated by "#"; 'L' lists
-- the users other than System and ignoreUser in the temporary table userslist.
BEGIN
  EXECUTE IMMEDIATE 'DROP PROCEDURE user_tool';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to drop user_tool';
END;
BEGIN
  EXECUTE IMMEDIATE 'CREATE PROCEDURE user_tool (IN Command VARCHAR(1), IN ignoreUser VARCHAR(128), IN inputStr VARCHAR(1024), IN modifier INTEGER, OUT outputStr VARCHAR(8192))
    BEGIN
      DECLARE printable VARCHAR(95) DEFAULT '' !"#$%&''''()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\]^_`abcdefghijklmnopqrstuvwxyz{|}~'';
      DECLARE plain VARCHAR(1024);
      DECLARE scrambled VARCHAR(8192);
      DECLARE modifierUsed INTEGER;
      DECLARE place INTEGER;
      DECLARE i INTEGER;
      DECLARE userName VARCHAR(128);
      DECLARE createSQL VARCHAR(8192);
      DECLARE c CURSOR FOR s;
      IF Command = ''E'' THEN
        SET plain = inputStr;
        SET modifierUsed = modifier;
        SET scrambled = '''';
        SET i = 1;
        WHILE i <= CHAR_LENGTH(plain) DO
          SET place = POSITION(SUBSTRING(plain FROM i FOR 1) IN printable);
          IF i > 1 THEN
            SET scrambled = scrambled + ''#'';
          END IF;
          SET scrambled = scrambled + CAST(31 + place + (modifierUsed - 29) AS VARCHAR(11));
          SET i = i + 1;
        END WHILE;
        IF scrambled <> '''' THEN
          SET scrambled = ''#'' + scrambled;
        END IF;
        SET outputStr = scrambled;
      ELSEIF Command = ''B'' THEN
        BEGIN
          EXECUTE IMMEDIATE ''DROP TABLE usersbackup'';
        EXCEPTION
        END;
        EXECUTE IMMEDIATE ''CREATE TABLE usersbackup AS SELECT Name, CAST(Password AS CLOB) AS Token, CAST(0 AS INTEGER) AS Mod1, CreateSQL FROM CONFIGURATION.USERS WHERE Name <> ''''System'''' AND Name <> ? WITH NO DATA VERSION 1.00 READWRITE UNENCRYPTED INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 PUBLISH BLOCK SIZE 1024 PUBLISH COMPRESSION 0 MAX ROW BUFFER SIZE 32768 MAX INDEX BUFFER SIZE 65536 MAX BLOB BUFFER SIZE 32768 MAX PUBLISH BUFFER SIZE 32768''
          USING ignoreUser;
        EXECUTE IMMEDIATE ''REVOKE ALL PRIVILEGES ON TABLE usersbackup FROM PUBLIC'';
        PREPARE s FROM ''SELECT Name, Password, CreateSQL FROM CONFIGURATION.USERS WHERE Name <> ''''System'''' AND Name <> ? ORDER BY Name'';
        OPEN c USING ignoreUser;
        FETCH FIRST FROM c INTO userName, plain, createSQL;
        WHILE NOT EOF(c) DO
          SET modifierUsed = CAST(RAND(99) AS INTEGER);
          SET scrambled = '''';
          SET i = 1;
          WHILE i <= CHAR_LENGTH(plain) DO
            SET place = POSITION(SUBSTRING(plain FROM i FOR 1) IN printable);
            IF i > 1 THEN
              SET scrambled = scrambled + ''#'';
            END IF;
            SET scrambled = scrambled + CAST(31 + place + (modifierUsed - 29) AS VARCHAR(11));
            SET i = i + 1;
          END WHILE;
          IF scrambled <> '''' THEN
            SET scrambled = ''#'' + scrambled;
          END IF;
          EXECUTE IMMEDIATE ''INSERT INTO usersbackup (Name, Token, Mod1, CreateSQL) VALUES (?, ?, ?, ?)''
            USING userName, scrambled, modifierUsed, createSQL;
          FETCH NEXT FROM c INTO userName, plain, createSQL;
        END WHILE;
        CLOSE c;
      ELSEIF Command = ''L'' THEN
        BEGIN
          EXECUTE IMMEDIATE ''DROP TABLE userslist'';
        EXCEPTION
        END;
        EXECUTE IMMEDIATE ''CREATE TEMPORARY TABLE userslist AS SELECT Name, Description, Attributes FROM CONFIGURATION.USERS WHERE Name <> ''''System'''' AND Name <> ? WITH DATA VERSION 0.00 READWRITE UNENCRYPTED INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 PUBLISH BLOCK SIZE 1024 PUBLISH COMPRESSION 0 MAX ROW BUFFER SIZE 32768 MAX INDEX BUFFER SIZE 65536 MAX BLOB BUFFER SIZE 32768 MAX PUBLISH BUFFER SIZE 32768''
          USING ignoreUser;
      END IF;
    END
    VERSION 1.00';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to create user_tool';
END;
-- The stay total calls calcdiscount, which calls isperiodicdiscount, and a routine
-- that another one calls cannot be dropped: the three are dropped first, callers
-- before callees, and then made again in the opposite order.
BEGIN
  EXECUTE IMMEDIATE 'DROP FUNCTION totalstay';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to drop totalstay';
END;
BEGIN
  EXECUTE IMMEDIATE 'DROP FUNCTION calcdiscount';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to drop calcdiscount';
END;
BEGIN
  EXECUTE IMMEDIATE 'DROP FUNCTION isperiodicdiscount';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to drop isperiodicdiscount';
END;
-- Discounts. isperiodicdiscount: the night currentDate of a stay that arrived on
-- arrivalDate is a discounted one, every discNights-th night counted from the
-- first (never the first itself); no nights, no discount.
BEGIN
  EXECUTE IMMEDIATE 'CREATE FUNCTION isperiodicdiscount (IN currentDate DATE, IN arrivalDate DATE, IN discNights SMALLINT) RETURNS BOOLEAN
    BEGIN
      DECLARE d INTEGER;
      IF currentDate IS NULL OR arrivalDate IS NULL OR discNights IS NULL OR discNights <= 0 THEN
        RETURN FALSE;
      END IF;
      SET d = CAST(currentDate - arrivalDate AS INTEGER);
      RETURN d > 0 AND (d + 1) MOD discNights = 0;
    END
    VERSION 1.00';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to create isperiodicdiscount';
END;
-- The discount of one night of amount: '$' the discount amount, '%' that percentage
-- of amount, 'N' the discount amount on the nights where isperiodicdiscount holds;
-- 0 without a discount (no or a zero discount amount, no or another type).
BEGIN
  EXECUTE IMMEDIATE 'CREATE FUNCTION calcdiscount (IN amount DECIMAL(19,2), IN discamount DECIMAL(19,2), IN disctype VARCHAR(1), IN disc_nights SMALLINT,
     IN currentDate DATE, IN arrivalDate DATE) RETURNS DECIMAL(19,2)
    BEGIN
      DECLARE discount DECIMAL(19,2) DEFAULT 0;
      IF discamount IS NULL OR discamount = 0 OR disctype IS NULL THEN
        SET discount = 0;
      ELSEIF disctype = ''$'' THEN
        SET discount = discamount;
      ELSEIF disctype = ''%'' THEN
        SET discount = COALESCE(amount, 0) / 100 * discamount;
      ELSEIF disctype = ''N'' THEN
        SET discount = IF(isperiodicdiscount(currentDate, arrivalDate, disc_nights) THEN discamount ELSE 0);
      END IF;
      RETURN discount;
    END
    VERSION 1.00';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to create calcdiscount';
END;
-- The total of a stay, night by night (at least one): rate type 1 the room rate by
-- adults (single, double, double and extraadult per adult above two) with child,
-- cot and the weekday supplement; 2 the package's adult and child prices above 0
-- times the adults and children; 3 rate_amount. Each night's discount comes from
-- calcdiscount; each night goes into the temporary table total_stay, which is
-- made empty first unless continuous. The booking is read from reservation, or
-- from the temporary table restemp when restemp is true.
BEGIN
  EXECUTE IMMEDIATE 'CREATE FUNCTION totalstay (IN resNum VARCHAR(10), IN continuous BOOLEAN, IN restemp BOOLEAN) RETURNS DECIMAL(19,2)
    BEGIN
      DECLARE c CURSOR FOR s;
      DECLARE arrival DATE;
      DECLARE departure DATE;
      DECLARE adults INTEGER;
      DECLARE children INTEGER;
      DECLARE cots INTEGER;
      DECLARE rateType INTEGER;
      DECLARE rateAmount DECIMAL(19,2);
      DECLARE roomrateID INTEGER;
      DECLARE packageID INTEGER;
      DECLARE discAmount DECIMAL(19,2);
      DECLARE discType VARCHAR(1);
      DECLARE discNights SMALLINT;
      DECLARE singleRate DECIMAL(19,4) DEFAULT 0;
      DECLARE doubleRate DECIMAL(19,4) DEFAULT 0;
      DECLARE extraAdultRate DECIMAL(19,4) DEFAULT 0;
      DECLARE childRate DECIMAL(19,4) DEFAULT 0;
      DECLARE cotRate DECIMAL(19,4) DEFAULT 0;
      DECLARE prices DECIMAL(19,4) ARRAY[18];
      DECLARE weekday DECIMAL(19,4) ARRAY[7];
      DECLARE adultPrices DECIMAL(19,4) DEFAULT 0;
      DECLARE childPrices DECIMAL(19,4) DEFAULT 0;
        DECLARE nights INTEGER;
      DECLARE night INTEGER DEFAULT 0;
      DECLARE stayDate DATE;
      DECLARE dayTotal DECIMAL(19,2);
      DECLARE dayDiscount DECIMAL(19,2);
      DECLARE total DECIMAL(19,2) DEFAULT 0;
      DECLARE i INTEGER;
      IF continuous IS NULL OR continuous = FALSE THEN
        BEGIN
          EXECUTE IMMEDIATE ''DROP TABLE total_stay'';
        EXCEPTION
        END;
      END IF;
      BEGIN
        EXECUTE IMMEDIATE ''CREATE TEMPORARY TABLE total_stay (res_num VARCHAR(10) COLLATE UNI, staydate DATE, daytotal DECIMAL(19,2), daydiscount DECIMAL(19,2)) VERSION 0.00 READWRITE UNENCRYPTED INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 PUBLISH BLOCK SIZE 1024 PUBLISH COMPRESSION 0 MAX ROW BUFFER SIZE 32768 MAX INDEX BUFFER SIZE 65536 MAX BLOB BUFFER SIZE 32768 MAX PUBLISH BUFFER SIZE 32768'';
      EXCEPTION
      END;
      PREPARE s FROM ''SELECT CAST(ar_time AS DATE), CAST(dep_time AS DATE), adults, children, cots, rate_type, rate_amount,''
        + '' roomrateID, packageID, disc_amount, disc_type, disc_nights FROM ''
        + IF(restemp = TRUE THEN ''restemp'' ELSE ''reservation'') + '' WHERE res_num = ?'';
      OPEN c USING resNum;
      IF EOF(c) THEN
        CLOSE c;
        RETURN 0;
      END IF;
      FETCH FIRST FROM c INTO arrival, departure, adults, children, cots, rateType, rateAmount, roomrateID, packageID,
        discAmount, discType, discNights;
      CLOSE c;
      UNPREPARE s;
      SET adults = COALESCE(adults, 0);
      SET children = COALESCE(children, 0);
      SET cots = COALESCE(cots, 0);
      SET nights = CAST(departure - arrival AS INTEGER);
      IF nights IS NULL OR nights < 1 THEN
        SET nights = 1;
      END IF;
      SET i = 1;
      WHILE i <= 7 DO
        SET weekday[i] = 0;
        SET i = i + 1;
      END WHILE;
      IF rateType = 1 THEN
        PREPARE s FROM ''SELECT "single", "double", extraadult, child, "cot", mon, tue, wed, thu, fri, sat, sun FROM roomrate WHERE roomrateID = ?'';
        OPEN c USING roomrateID;
        IF NOT EOF(c) THEN
          FETCH FIRST FROM c INTO singleRate, doubleRate, extraAdultRate, childRate, cotRate, weekday[1], weekday[2], weekday[3], weekday[4], weekday[5], weekday[6], weekday[7];
        END IF;
        CLOSE c;
        UNPREPARE s;
      ELSEIF rateType = 2 THEN
        PREPARE s FROM ''SELECT adult1, adult2, adult3, adult4, adult5, adult6, adult7, adult8, adult9, child1, child2, child3, child4, child5, child6, child7, child8, child9 FROM package WHERE packageID = ?'';
        OPEN c USING packageID;
        IF NOT EOF(c) THEN
          FETCH FIRST FROM c INTO prices[1], prices[2], prices[3], prices[4], prices[5], prices[6], prices[7], prices[8], prices[9], prices[10], prices[11], prices[12], prices[13], prices[14], prices[15], prices[16], prices[17], prices[18];
          SET i = 1;
          WHILE i <= 18 DO
            IF prices[i] > 0 THEN
              IF i <= 9 THEN
                SET adultPrices = adultPrices + prices[i];
              ELSE
                SET childPrices = childPrices + prices[i];
              END IF;
            END IF;
            SET i = i + 1;
          END WHILE;
        END IF;
        CLOSE c;
        UNPREPARE s;
      END IF;
      WHILE night < nights DO
        SET stayDate = arrival + CAST(night AS INTERVAL DAY);
        IF rateType = 1 THEN
          SET dayTotal = COALESCE(IF(adults <= 1 THEN singleRate ELSE doubleRate), 0)
            + IF(adults > 2 THEN COALESCE(extraAdultRate, 0) * (adults - 2) ELSE 0)
            + COALESCE(childRate, 0) * children + COALESCE(cotRate, 0) * cots
            + COALESCE(weekday[EXTRACT(DAYOFWEEK FROM stayDate)], 0);
        ELSEIF rateType = 2 THEN
          SET dayTotal = adultPrices * adults + childPrices * children;
        ELSEIF rateType = 3 THEN
          SET dayTotal = COALESCE(rateAmount, 0);
        ELSE
          SET dayTotal = 0;
        END IF;
        SET dayDiscount = calcdiscount(dayTotal, discAmount, discType, discNights, stayDate, arrival);
        SET total = total + dayTotal - dayDiscount;
        EXECUTE IMMEDIATE ''INSERT INTO total_stay (res_num, staydate, daytotal, daydiscount) VALUES (?, ?, ?, ?)''
          USING resNum, stayDate, dayTotal, dayDiscount;
        SET night = night + 1;
      END WHILE;
      RETURN total;
    END
    VERSION 1.00';
EXCEPTION
  SET STATUS MESSAGE TO 'Failed to create totalstay';
END;
END
