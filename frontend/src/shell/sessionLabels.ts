// The texts of the per-user permission editor, one row per language (read by code, without fallback), and the
// label of each capability built from them.

import { translate, type LanguageCode } from "../i18n";
import type { Capability } from "./sessionCapabilities";

export interface PermissionEditorLabels {
  title: string;
  allow: string;
  deny: string;
  reset: string;
  reauth: string;
  view: string;
  edit: string;
  run: string;
  export: string;
  files: string;
  communication: string;
  servers: string;
  parameters: string;
}

const LABELS: Readonly<Record<LanguageCode, PermissionEditorLabels>> = {
  "zh-TW": {
    title: "功能權限", allow: "允許", deny: "禁止", reset: "恢復角色預設", reauth: "權限已更新，請重新登入。",
    view: "檢視", edit: "編輯", run: "執行", export: "匯出", files: "檔案管理", communication: "通訊與版面設定",
    servers: "伺服器與同步設定", parameters: "工作參數、配對與校正",
  },
  en: {
    title: "Function Permissions", allow: "Allow", deny: "Deny", reset: "Reset to Role Defaults",
    reauth: "Permissions updated. Please sign in again.", view: "View", edit: "Edit", run: "Run", export: "Export",
    files: "File Management", communication: "Communication and Layout", servers: "Server and Sync Settings",
    parameters: "Work Parameters, Pairing and Calibration",
  },
  ja: {
    title: "機能権限", allow: "許可", deny: "禁止", reset: "ロールの既定値に戻す",
    reauth: "権限が更新されました。再度ログインしてください。", view: "表示", edit: "編集", run: "実行",
    export: "エクスポート", files: "ファイル管理", communication: "通信とレイアウト", servers: "サーバーと同期の設定",
    parameters: "作業パラメータ、ペアリングと校正",
  },
  it: {
    title: "Autorizzazioni funzioni", allow: "Consenti", deny: "Nega", reset: "Ripristina i valori del ruolo",
    reauth: "Autorizzazioni aggiornate. Accedi di nuovo.", view: "Visualizza", edit: "Modifica", run: "Esegui",
    export: "Esporta", files: "Gestione file", communication: "Comunicazione e layout",
    servers: "Impostazioni server e sincronizzazione", parameters: "Parametri di lavoro, associazione e calibrazione",
  },
  pt: {
    title: "Permissões de funções", allow: "Permitir", deny: "Negar", reset: "Repor padrões da função",
    reauth: "Permissões atualizadas. Inicie sessão novamente.", view: "Ver", edit: "Editar", run: "Executar",
    export: "Exportar", files: "Gestão de ficheiros", communication: "Comunicação e layout",
    servers: "Configurações de servidor e sincronização", parameters: "Parâmetros de trabalho, emparelhamento e calibração",
  },
  es: {
    title: "Permisos de funciones", allow: "Permitir", deny: "Denegar", reset: "Restablecer valores del rol",
    reauth: "Permisos actualizados. Vuelva a iniciar sesión.", view: "Ver", edit: "Editar", run: "Ejecutar",
    export: "Exportar", files: "Gestión de archivos", communication: "Comunicación y diseño",
    servers: "Configuración de servidor y sincronización", parameters: "Parámetros de trabajo, emparejamiento y calibración",
  },
  "zh-CN": {
    title: "功能权限", allow: "允许", deny: "禁止", reset: "恢复角色默认", reauth: "权限已更新，请重新登录。",
    view: "查看", edit: "编辑", run: "执行", export: "导出", files: "文件管理", communication: "通信与布局设置",
    servers: "服务器与同步设置", parameters: "工作参数、配对与校准",
  },
  ko: {
    title: "기능 권한", allow: "허용", deny: "거부", reset: "역할 기본값으로 복원",
    reauth: "권한이 변경되었습니다. 다시 로그인하세요.", view: "보기", edit: "편집", run: "실행", export: "내보내기",
    files: "파일 관리", communication: "통신 및 레이아웃", servers: "서버 및 동기화 설정",
    parameters: "작업 매개변수, 페어링 및 교정",
  },
  id: {
    title: "Izin Fungsi", allow: "Izinkan", deny: "Tolak", reset: "Kembalikan ke Bawaan Peran",
    reauth: "Izin diperbarui. Silakan masuk kembali.", view: "Lihat", edit: "Ubah", run: "Jalankan", export: "Ekspor",
    files: "Manajemen File", communication: "Komunikasi dan Tata Letak", servers: "Pengaturan Server dan Sinkronisasi",
    parameters: "Parameter Kerja, Pemasangan dan Kalibrasi",
  },
  de: {
    title: "Funktionsberechtigungen", allow: "Erlauben", deny: "Verweigern", reset: "Rollenstandard wiederherstellen",
    reauth: "Berechtigungen geändert. Bitte erneut anmelden.", view: "Anzeigen", edit: "Bearbeiten", run: "Ausführen",
    export: "Exportieren", files: "Dateiverwaltung", communication: "Kommunikation und Layout",
    servers: "Server- und Synchronisierungseinstellungen", parameters: "Arbeitsparameter, Kopplung und Kalibrierung",
  },
  fr: {
    title: "Autorisations des fonctions", allow: "Autoriser", deny: "Refuser", reset: "Rétablir les valeurs du rôle",
    reauth: "Autorisations mises à jour. Veuillez vous reconnecter.", view: "Afficher", edit: "Modifier",
    run: "Exécuter", export: "Exporter", files: "Gestion des fichiers", communication: "Communication et disposition",
    servers: "Paramètres serveur et synchronisation", parameters: "Paramètres de travail, appairage et étalonnage",
  },
  vi: {
    title: "Quyền chức năng", allow: "Cho phép", deny: "Từ chối", reset: "Khôi phục mặc định của vai trò",
    reauth: "Quyền đã được cập nhật. Vui lòng đăng nhập lại.", view: "Xem", edit: "Chỉnh sửa", run: "Chạy",
    export: "Xuất", files: "Quản lý tệp", communication: "Giao tiếp và bố cục", servers: "Cài đặt máy chủ và đồng bộ",
    parameters: "Thông số công việc, ghép nối và hiệu chuẩn",
  },
  th: {
    title: "สิทธิ์การใช้งานฟังก์ชัน", allow: "อนุญาต", deny: "ปฏิเสธ", reset: "คืนค่าเริ่มต้นของบทบาท",
    reauth: "อัปเดตสิทธิ์แล้ว กรุณาเข้าสู่ระบบอีกครั้ง", view: "ดู", edit: "แก้ไข", run: "เรียกใช้", export: "ส่งออก",
    files: "การจัดการไฟล์", communication: "การสื่อสารและเค้าโครง", servers: "การตั้งค่าเซิร์ฟเวอร์และการซิงค์",
    parameters: "พารามิเตอร์งาน การจับคู่ และการสอบเทียบ",
  },
  tr: {
    title: "İşlev İzinleri", allow: "İzin ver", deny: "Reddet", reset: "Rol Varsayılanlarına Dön",
    reauth: "İzinler güncellendi. Lütfen yeniden oturum açın.", view: "Görüntüle", edit: "Düzenle", run: "Çalıştır",
    export: "Dışa aktar", files: "Dosya Yönetimi", communication: "İletişim ve Düzen",
    servers: "Sunucu ve Eşitleme Ayarları", parameters: "İş Parametreleri, Eşleştirme ve Kalibrasyon",
  },
  ru: {
    title: "Права на функции", allow: "Разрешить", deny: "Запретить", reset: "Сбросить к значениям роли",
    reauth: "Права изменены. Войдите снова.", view: "Просмотр", edit: "Изменение", run: "Запуск", export: "Экспорт",
    files: "Управление файлами", communication: "Связь и макет", servers: "Настройки сервера и синхронизации",
    parameters: "Параметры работы, сопряжение и калибровка",
  },
  ar: {
    title: "صلاحيات الوظائف", allow: "سماح", deny: "منع", reset: "استعادة افتراضيات الدور",
    reauth: "تم تحديث الصلاحيات. يرجى تسجيل الدخول مرة أخرى.", view: "عرض", edit: "تعديل", run: "تشغيل",
    export: "تصدير", files: "إدارة الملفات", communication: "الاتصال والتخطيط", servers: "إعدادات الخادم والمزامنة",
    parameters: "معلمات العمل والاقتران والمعايرة",
  },
};

export function permissionEditorLabels(language: LanguageCode): PermissionEditorLabels {
  return LABELS[language];
}

type LabelPart = { label: keyof PermissionEditorLabels } | { key: string; suffix?: string } | { text: string };

const CAPABILITY_LABEL_PARTS: Readonly<Record<Capability, readonly [LabelPart, LabelPart]>> = {
  run_work: [{ label: "run" }, { key: "btn.work" }],
  view_work_settings: [{ label: "view" }, { key: "cpk.workSettings" }],
  view_system_settings: [{ label: "view" }, { key: "menu.systemSettings" }],
  view_records: [{ label: "view" }, { key: "btn.records" }],
  export_records: [{ label: "export" }, { key: "btn.records", suffix: " (CSV / Excel)" }],
  view_users: [{ label: "view" }, { key: "users.listHeading" }],
  edit_users: [{ label: "edit" }, { key: "users.title" }],
  manage_files: [{ label: "edit" }, { label: "files" }],
  manage_communication_layout: [{ label: "edit" }, { label: "communication" }],
  manage_server_settings: [{ label: "edit" }, { label: "servers" }],
  edit_live_targets: [{ label: "edit" }, { label: "parameters" }],
  run_capability_inspection: [{ label: "run" }, { key: "cpk.title" }],
  configure_capability_inspection: [{ label: "edit" }, { key: "cpk.title" }],
  reset_capability_inspection: [{ key: "capabilityWork.startNewRound" }, { key: "cpk.title" }],
};

function partText(part: LabelPart, language: LanguageCode): string {
  if ("label" in part) return LABELS[language][part.label];
  if ("key" in part) return translate(part.key, language) + (part.suffix ?? "");
  return part.text;
}

// The verb, " · " and the object, e.g. "Export · Work Records (CSV / Excel)".
export function capabilityLabel(capability: Capability, language: LanguageCode): string {
  const [verb, object] = CAPABILITY_LABEL_PARTS[capability];
  return `${partText(verb, language)} \u00b7 ${partText(object, language)}`;
}
