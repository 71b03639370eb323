// The sign-out confirmation, asked for by any page and shown by the root component.
import { ref } from "vue";

export const logoutDialogOpen = ref(false);

export function askLogout(): void {
  logoutDialogOpen.value = true;
}
