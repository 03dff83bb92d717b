// The download helper object, its packet buffer and the shared helpers arrive here.
namespace downloads {
int DownloadUtilVersion() { return 1; }
}  // namespace downloads
