-- The factory's production tables as the factory database client uses them, for the tests.
-- Names keep their letter case (quoted), as SQL Server compares them.
CREATE SCHEMA dbo;

CREATE TABLE dbo."TestResult" (
  "IMEI" text, "ErrorCode" text, "Station" text, "ToolName" text, "ToolVersion" text,
  "HostName" text, "Equipment" text, "Comment" text, "DateTime" timestamp(0));
CREATE TABLE dbo."FTTestResult" (LIKE dbo."TestResult");
CREATE TABLE dbo."WO_ToolName" ("WO" text, "Station" text, "ToolName" text);
CREATE TABLE dbo."SerialNumber" ("WO" text, "IMEI" text, "Status" text, "UpdateDateTime" timestamp(0));
CREATE TABLE dbo."WO_Table" (
  "WO" text, "Quantity" integer, "Project" text, "FlagSeq" text, "BoxSize" integer,
  "SW_Version" text, "HW_Version" text, "MCU_Version" text, "Boot_Version" text, "QCN_Version" text,
  "BT_Version" text, "WiFi_Version" text, "GPS_Version" text, "GPSChip" text, "SensorID" text,
  "OBD_Version" text, "CAN_Version" text, "Param_Version" text);
CREATE TABLE dbo."CurrentTable" (
  "IMEI" text, "Project" text, "Normal" text, "Poweroff" text, "Sleep" text, "Idle" text, "DateTime" timestamp(0));
CREATE TABLE "PD319Table" (
  "IMEI" text, "SN" text, "time" timestamp(0), "result" text, "temp_sensor" text, "battery_voltage" text,
  "gsmdb" numeric(10,3), "BINVer" text, "APPVer" text, "g_sensor" text, "light_sensoroff" text,
  "light_sensoron" text, "ICCID" text);

-- Tables a caller names.
CREATE TABLE "VersionTable" (
  "IMEI" text, "Check_Enabled" integer, "FW_Version" text, "HW_Version" text, "MCU_Version" text,
  "DateTime" timestamp(0));
CREATE TABLE "IdentityTable" (
  "IMEI" text, "FACMAC" text, "Batt_Volt" text, "STS21SN" text, "IMSI" text, "ICCID" text, "SN" text,
  "Product" text, "Factory" text, "OrderNum" text, "DateTime" timestamp(0));
CREATE TABLE dbo."IdentityTable" (LIKE "IdentityTable");
CREATE TABLE "PoweroffTable" ("SN" text, "Poweroff_Current" text);

-- Columns of every kind, for reading values of each type.
CREATE TABLE "Kinds" (
  "k" text, "small" smallint, "int" integer, "big" bigint, "real4" real, "real8" double precision,
  "dec" numeric(12,4), "stamp" timestamp, "day" date, "flag" boolean, "bytes" bytea, "txt" text,
  "chr" char(4), "vchr" varchar(10));
INSERT INTO "Kinds" VALUES
  ('values', -12, 123456, 4294967297, 1.5, 2.25, 1234.5678, '2024-01-05 08:30:00', '2024-02-29', true,
   '\x00ff', 'text ''with'' quote', 'ab', 'var'),
  ('other', 32767, -5, -1, -0.125, 1e-9, -0.0001, '1999-12-31 23:59:59', '2000-01-01', false,
   '', '', 'abcd', ''),
  ('nulls', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);

-- The six SFIS procedures as test doubles: each records its inputs in ProcCalls and answers with
-- the reply that the test put into ProcReplies for it (return text, message and, for the two
-- that return a value, that value; NULLs stay NULL).
CREATE TABLE dbo."ProcCalls" ("n" serial, "Proc" text, "Inputs" text[]);
CREATE TABLE dbo."ProcReplies" ("Proc" text PRIMARY KEY, "iReturn" text, "iMessage" text, "Value" text);

CREATE FUNCTION dbo.sfis_reply(proc text, inputs text[], OUT r text, OUT m text, OUT v text)
LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO dbo."ProcCalls" ("Proc", "Inputs") VALUES (proc, inputs);
  SELECT "iReturn", "iMessage", "Value" INTO r, m, v FROM dbo."ProcReplies" WHERE "Proc" = proc;
  IF NOT FOUND THEN r := '1'; m := 'no reply for ' || proc; v := NULL; END IF;
END $$;

CREATE PROCEDURE "SFIS_CheckRoute"("szIMEI" text, "szStation" text, "szInputData" text,
                                   INOUT "iReturn" text, INOUT "iMessage" text)
LANGUAGE plpgsql AS $$ DECLARE v text; BEGIN
  SELECT r, m, x.v INTO "iReturn", "iMessage", v FROM dbo.sfis_reply('SFIS_CheckRoute', ARRAY["szIMEI", "szStation", "szInputData"]) x;
END $$;
CREATE PROCEDURE "SFIS_Get_CableLoss"("szWO" text, "szStation" text, "szEquipment" text,
                                      INOUT "szCableLoss" text, INOUT "iReturn" text, INOUT "iMessage" text)
LANGUAGE plpgsql AS $$ BEGIN
  SELECT x.v, r, m INTO "szCableLoss", "iReturn", "iMessage" FROM dbo.sfis_reply('SFIS_Get_CableLoss', ARRAY["szWO", "szStation", "szEquipment"]) x;
END $$;
CREATE PROCEDURE "SFIS_Set_CableLoss"("szMCUID" text, "szStation" text, "szEquipment" text, "szCableLoss" text,
                                      INOUT "iReturn" text, INOUT "iMessage" text)
LANGUAGE plpgsql AS $$ BEGIN
  SELECT r, m INTO "iReturn", "iMessage" FROM dbo.sfis_reply('SFIS_Set_CableLoss', ARRAY["szMCUID", "szStation", "szEquipment", "szCableLoss"]) x;
END $$;
CREATE PROCEDURE "SFIS_Upload_Golden"("szProject" text, "szDeviceType" text, "szMCUID" text, "szRefPower" text,
                                      INOUT "iReturn" text, INOUT "iMessage" text)
LANGUAGE plpgsql AS $$ BEGIN
  SELECT r, m INTO "iReturn", "iMessage" FROM dbo.sfis_reply('SFIS_Upload_Golden', ARRAY["szProject", "szDeviceType", "szMCUID", "szRefPower"]) x;
END $$;
CREATE PROCEDURE "SFIS_Download_Golden"("szWO" text, "szDeviceType" text, "szMCUID" text,
                                        INOUT "szRefPower" text, INOUT "iReturn" text, INOUT "iMessage" text)
LANGUAGE plpgsql AS $$ BEGIN
  SELECT x.v, r, m INTO "szRefPower", "iReturn", "iMessage" FROM dbo.sfis_reply('SFIS_Download_Golden', ARRAY["szWO", "szDeviceType", "szMCUID"]) x;
END $$;
CREATE PROCEDURE "SFIS_TestResult"("szIMEI" text, "szStation" text, "szErrorCode" text, "szInputData" text,
                                   INOUT "iReturn" text, INOUT "iMessage" text)
LANGUAGE plpgsql AS $$ BEGIN
  SELECT r, m INTO "iReturn", "iMessage" FROM dbo.sfis_reply('SFIS_TestResult', ARRAY["szIMEI", "szStation", "szErrorCode", "szInputData"]) x;
END $$;

-- A login that needs its password (connection-setting tests).
CREATE ROLE station LOGIN PASSWORD 'st''a;ti}on= pw';
GRANT USAGE ON SCHEMA dbo TO station;
GRANT ALL ON ALL TABLES IN SCHEMA dbo TO station;
GRANT ALL ON ALL TABLES IN SCHEMA public TO station;
GRANT ALL ON ALL SEQUENCES IN SCHEMA dbo TO station;
