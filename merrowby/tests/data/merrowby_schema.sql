-- The production tables Merrowby works on, for the tests. Every column is text and NOT NULL
-- with an empty default, as the library reads every field as text.
CREATE FUNCTION pg_temp.columns(names text[]) RETURNS text LANGUAGE sql AS $$
  SELECT string_agg(format('%I text NOT NULL DEFAULT %L', n, ''), ', ') FROM unnest(names) n $$;
CREATE FUNCTION pg_temp.reserved(count int) RETURNS text[] LANGUAGE sql AS $$
  SELECT array_agg('Reserved_' || k ORDER BY k) FROM generate_series(1, count) k $$;

DO $$ BEGIN
  EXECUTE 'CREATE TABLE "Sentry" (' || pg_temp.columns(ARRAY['OP_Enable', 'OP_User'] || pg_temp.reserved(5)) || ')';
  EXECUTE 'CREATE TABLE "MO_STD" (' || pg_temp.columns(ARRAY['MO', 'Status', 'Model_Product', 'Tool_Option', 'PCB_Ver',
    'OC', 'PN', 'Produ_Type', 'BOM', 'SMT_Files', 'SW', 'Produ_Property', 'Quan_Order', 'Quan_Ship', 'Quan_Scrap',
    'SN_HEAD', 'IMEI_TAC', 'IMEI_Start', 'IMEI_End', 'Factory', 'Update_Date', 'OP_User', 'CF_User', 'Remark',
    'Create_Date'] || pg_temp.reserved(10)) || ')';
  EXECUTE 'CREATE TABLE "IMEI_STD_4G" (' || pg_temp.columns(ARRAY['IMEI', 'SN', 'MO', 'Carton_Numb', 'Status', 'Factory',
    'Customer', 'Update_Date'] || pg_temp.reserved(10)) || ')';
  EXECUTE 'CREATE TABLE "HISTORY_STD" (' || pg_temp.columns(ARRAY['IMEI', 'SN', 'FAIL_REC', 'TH_1', 'TH_2'] ||
    pg_temp.reserved(20)) || ')';
END $$;
CREATE TABLE "IMEI_STD_2G" (LIKE "IMEI_STD_4G" INCLUDING DEFAULTS);

INSERT INTO "Sentry" ("OP_Enable", "OP_User", "Reserved_1") VALUES ('YES', '', 'keep');
INSERT INTO "MO_STD" ("MO", "Status", "Model_Product", "Quan_Order", "Reserved_10") VALUES ('MO-1', 'Run', 'PD319', '120', 'r10');
INSERT INTO "IMEI_STD_4G" ("IMEI", "SN", "MO", "Status", "Reserved_8") VALUES ('860000000000001', 'SN1', 'MO-1', 'IMEI_GEN', '');

-- For the station-lock contention: how many stations are inside at once, and who entered when.
CREATE TABLE "Occupancy" ("n" integer NOT NULL);
INSERT INTO "Occupancy" VALUES (0);
CREATE TABLE "Entries" ("k" serial, "Station" text, "Inside" integer);

-- A login that needs its password.
CREATE ROLE station LOGIN PASSWORD 'st''a;ti}on= pw';
GRANT ALL ON ALL TABLES IN SCHEMA public TO station;
