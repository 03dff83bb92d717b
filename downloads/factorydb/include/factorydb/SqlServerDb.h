// CSqlServerDb: the main program's client for the factory's production database (work orders,
// test results, cable loss, golden-unit data). Built into Downloads; nothing there calls it.
//
// The server is reached through ODBC (platform/db): the factory's SQL Server through FreeTDS,
// the tests' PostgreSQL through psqlODBC, as Database.ini beside the program says. Every value
// is a bound parameter; table names a caller gives are quoted identifiers. No operation throws:
// each returns its result and leaves the server's or the driver's words in `message`.
#pragma once

#include <cstddef>

#include "platform/cstring.h"
#include "platform/db/ado.h"

// One row of dbo.WO_Table. Texts are UTF-8, cut to their fields.
struct WorkOrderInfo {
  char WO[32];
  int Quantity;
  char Project[20];
  char FlagSeq[512];
  int BoxSize;
  char SW_Version[64];
  char HW_Version[64];
  char MCU_Version[64];
  char Boot_Version[64];
  char QCN_Version[64];
  char BT_Version[64];
  char WiFi_Version[64];
  char GPS_Version[64];
  char GPSChip[64];
  char SensorID[64];
  char OBD_Version[64];
  char CAN_Version[64];
  char Param_Version[64];
};

class CSqlServerDb {
 public:
  CSqlServerDb();
  CSqlServerDb(const char* server, const char* catalog, const char* user, const char* password);
  ~CSqlServerDb();
  CSqlServerDb(const CSqlServerDb&) = delete;
  CSqlServerDb& operator=(const CSqlServerDb&) = delete;

  // Settings: server at most 63 characters, catalog 63, user 63, password 31 (bytes of UTF-8).
  // A longer one is not kept in part: the settings are then refused by every connect.
  void SetServerParams(const char* server, const char* catalog, const char* user, const char* password);
  bool Connect();
  bool ConnectTo(const char* server, const char* user, const char* password, const char* catalog);
  // An OLE DB connection string of at most 255 characters; the stored settings stay as they are.
  bool ConnectWithString(const char* connectionString);
  bool IsOpen();
  void Close();

  bool ExecuteSql(const CString& sql);
  CString GetFieldText(const CString& sql, const CString& column, int row);
  bool RowExists(const CString& table, const CString& column, const CString& value);
  static CString VariantToText(const platform::db::Variant& value);
  // Text conversions into caller buffers of `size` units (terminator included); the text is
  // cut at a character boundary when it does not fit.
  static void AnsiToWideBuffer(const char* text, wchar_t* buffer, size_t size);
  static void WideToAnsiBuffer(const wchar_t* text, char* buffer, size_t size);

  // The factory's stored procedures. The two that return a value copy it into the caller's
  // buffer of `size` bytes; a value that does not fit fails the call and leaves the buffer.
  bool CheckRoute(const char* imei, const char* station, const char* inputData);
  bool GetCableLoss(const char* workOrder, const char* station, const char* equipment, char* cableLoss, size_t size);
  bool SetCableLoss(const char* mcuId, const char* station, const char* equipment, const char* cableLoss);
  bool UploadGolden(const char* project, const char* deviceType, const char* mcuId, const char* refPower);
  bool DownloadGolden(const char* workOrder, const char* deviceType, const char* mcuId, char* refPower, size_t size);
  bool SaveTestResult(const char* imei, const char* station, const char* errorCode, const char* inputData);

  // Test and production records.
  bool InsertVersionRecord(const char* table, const char* imei, int checkEnabled, const char* fwVersion,
                           const char* hwVersion, const char* mcuVersion);
  bool InsertTestResult(const char* imei, const char* errorCode, const char* station, const char* toolName,
                        const char* toolVersion, const char* hostName, const char* equipment, const char* comment);
  bool InsertFTTestResult(const char* imei, const char* errorCode, const char* station, const char* toolName,
                          const char* toolVersion, const char* hostName, const char* equipment, const char* comment);
  bool HasToolRecord(const char* workOrder, const char* station, const char* toolName);
  bool HasSerialNumberRecord(const char* workOrder, const char* imei);
  bool ReadWorkOrder(const char* workOrder, WorkOrderInfo* info);
  bool SetSerialNumberStatus(const char* imei, const char* status);
  CString GetSerialNumberStatus(const char* imei);
  bool QuerySerialNumberStatus(const char* imei, CString& status);
  bool InsertIdentityRecord(const char* table, const char* imei, const char* imsi, const char* iccid, const char* sn,
                            const char* product, const char* factory, const char* orderNumber);
  bool InsertIdentityRecordWithMac(const char* table, const char* imei, const char* facMac, const char* imsi,
                                   const char* iccid, const char* sn, const char* product, const char* factory,
                                   const char* orderNumber);
  bool InsertIdentityRecordWithMacBattery(const char* table, const char* imei, const char* facMac,
                                          const char* batteryVoltage, const char* imsi, const char* iccid,
                                          const char* sn, const char* product, const char* factory,
                                          const char* orderNumber);
  bool InsertIdentityRecordWithBattery(const char* table, const char* imei, const char* batteryVoltage,
                                       const char* imsi, const char* iccid, const char* sn, const char* product,
                                       const char* factory, const char* orderNumber);
  bool InsertIdentityRecordWithSensor(const char* table, const char* imei, const char* sensorSn, const char* imsi,
                                      const char* iccid, const char* sn, const char* product, const char* factory,
                                      const char* orderNumber);
  bool InsertPD319TestRecord(const char* imei, const char* sn, const char* result, const char* tempSensor,
                             const char* batteryVoltage, double gsmLevel, const char* binVersion,
                             const char* appVersion, const char* gSensor, const char* lightSensorOff,
                             const char* lightSensorOn, const char* iccid, const char* lastCheck);
  bool InsertPoweroffCurrent(const char* table, const char* sn, const char* current);
  bool UpdatePoweroffCurrent(const char* table, const char* sn, const char* current);
  bool InsertCurrentRecord(const char* imei, const char* project, const char* normal, const char* poweroff,
                           const char* sleep, const char* idle);

  // The last operation's words: an error's description or the procedure's message.
  CString message;
  // The return text of the last stored procedure.
  CString returnText;

 private:
  struct ProcedureCall;
  bool OpenWith(const platform::db::ServerSettings& settings);
  bool RunStatement(const CString& sql, std::vector<platform::db::Parameter> params);
  CString QueryFirst(const CString& sql, std::vector<platform::db::Parameter> params, const CString& column);
  bool RunProcedure(const ProcedureCall& call, char* valueBuffer, size_t valueSize);
  bool InsertIdentity(const char* table, const char* imei, const char* const* optionalColumns,
                      const char* const* optionalValues, int optionalCount, const char* imsi, const char* iccid,
                      const char* sn, const char* product, const char* factory, const char* orderNumber);
  bool InsertResult(const wchar_t* table, const char* imei, const char* errorCode, const char* station,
                    const char* toolName, const char* toolVersion, const char* hostName, const char* equipment,
                    const char* comment);
  void Fail(const platform::db::DbError& error);
  CString Q(const wchar_t* identifier) const;
  CString QT(const CString& table) const;

  char server_[64];
  char catalog_[64];
  char user_[64];
  char password_[32];
  bool settingsRefused_ = false;
  platform::db::Command command;
  platform::db::Connection connection;
};
